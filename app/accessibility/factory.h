// Gives chosen objects an accessible interface of our own; every other object
// keeps the toolkit's.
#pragma once

#include <QAccessibleInterface>
#include <functional>

class QObject;
class QWidget;

namespace app {

using AccessibleMaker = std::function<QAccessibleInterface*(QObject*)>;

// From now on, `object` is represented by what `make` builds. An interface the
// toolkit built for it before is dropped, so the next query builds ours.
void UseAccessible(QObject* object, AccessibleMaker make);

// Tells a screen reader that the focus landed on `widget` (which has it) once
// more, so that it reads the control again, with what changed on it: a screen
// reader passes over a focus event for the object it already follows, so the
// widget gets a new accessible object first.
void FocusAgain(QWidget* widget);

}  // namespace app
