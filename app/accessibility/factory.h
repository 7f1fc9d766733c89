// Gives chosen objects an accessible interface of our own; every other object
// keeps the toolkit's.
#pragma once

#include <QAccessibleInterface>
#include <functional>

class QObject;

namespace app {

using AccessibleMaker = std::function<QAccessibleInterface*(QObject*)>;

// From now on, `object` is represented by what `make` builds. An interface the
// toolkit built for it before is dropped, so the next query builds ours.
void UseAccessible(QObject* object, AccessibleMaker make);

}  // namespace app
