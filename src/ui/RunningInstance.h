#pragma once
#include <QString>

class QWidget;

namespace quarra {

// A second start of the program brings the running window to the front instead of a message.
// The running worker listens on a socket in the user's runtime folder; only its owner may use it.

// Starts listening for window. Call once the worker holds its instance lock (a stale socket of a
// crashed worker is removed then). False when the socket cannot be made.
bool ListenForSecondStarts(QWidget* window);
// Asks the running worker to show its window; false when none answered within a second.
bool RaiseRunningInstance();
// The socket's path for this user.
QString RunningInstanceSocketName();

}  // namespace quarra
