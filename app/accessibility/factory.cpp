#include "app/accessibility/factory.h"

#include <QAccessible>
#include <QHash>
#include <QObject>
#include <QWidget>

namespace app {

namespace {

QHash<QObject*, AccessibleMaker>& Makers() {
    static QHash<QObject*, AccessibleMaker> makers;
    return makers;
}

QAccessibleInterface* LastMade = nullptr;

QAccessibleInterface* Make(const QString&, QObject* object) {
    const auto it = Makers().constFind(object);
    if (it == Makers().cend()) return nullptr;
    LastMade = (*it)(object);
    return LastMade;
}

}  // namespace

void UseAccessible(QObject* object, AccessibleMaker make) {
    static const bool installed = [] {
        QAccessible::installFactory(&Make);
        return true;
    }();
    (void)installed;
    Makers().emplace(object, std::move(make));
    QObject::connect(object, &QObject::destroyed, [object] { Makers().remove(object); });
    // A widget asked about while it was being built (a label announces its
    // caption as soon as it is set) keeps the toolkit's interface in the
    // cache; drop it, so that the next query builds ours.
    LastMade = nullptr;
    QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(object);
    if (cached != nullptr && cached != LastMade) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
}

void FocusAgain(QWidget* widget) {
    if (!QAccessible::isActive()) return;
    if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    QAccessibleEvent event(widget, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

}  // namespace app
