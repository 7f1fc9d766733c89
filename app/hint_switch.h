// The application-wide hint switch: while it is off, no control shows a hint,
// whatever its own hint text.
#pragma once

#include <QObject>

namespace app {

class HintSwitch : public QObject {
    Q_OBJECT
public:
    explicit HintSwitch(QObject* parent = nullptr);
    bool ShowHint() const { return show_; }
    void SetShowHint(bool show);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool show_ = true;
};

}  // namespace app
