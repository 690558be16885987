// Started as `account_callback_handoff SOCKET kestrava-studio:...`: does what the program's own
// start does with a callback argument, and exits 0 when the address was handed over.
#include "account/CallbackRelay.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments();
    if (arguments.size() < 3) return 2;
    const QString socket = arguments.takeAt(1);
    return kestrava::account::CallbackRelay::handOff(arguments, socket) ? 0 : 1;
}
