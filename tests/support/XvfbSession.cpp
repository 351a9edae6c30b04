/*
 * Restarts the test executable inside a private X display and D-Bus session when
 * SessionReexec::wanted asks for it, marking the restarted process with an environment variable.
 * When it sees that marker, the restarted process only selects Qt's xcb platform and forces
 * accessibility on. Before restarting, the first process isolates its home and passes the path
 * along, so the restarted one adopts it.
 */
#include "support/XvfbSession.h"

#include "support/SessionReexec.h"
#include "support/TestEnvironment.h"

#include <QByteArray>

#include <string>

namespace XvfbSession {
namespace {

constexpr const char* kMarker = "KOVANI_TEST_XVFB";

QByteArray& screenSize()
{
    static QByteArray size("1920x1200");
    return size;
}

} // namespace

ScreenSize::ScreenSize(int width, int height)
{
    // ScreenSize(1280, 800) stores "1280x800", later passed to the server as "-screen 0
    // 1280x800x24".
    screenSize() = QByteArray::number(width) + 'x' + QByteArray::number(height);
}

bool active()
{
    return qgetenv(kMarker) == "active";
}

void enterIfWanted(int argc, char** argv)
{
    if (active()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        return;
    }
    if (!SessionReexec::wanted(argc, argv, "_xcb_test"))
        return;

    TestEnvironment::isolateProcess();
    qputenv(kMarker, "active");
    qputenv("KOVANI_TEST_ADOPT_HOME", TestEnvironment::home().toLocal8Bit());
    // Cleared so that dbus-run-session supplies a new bus and the display variables do not point
    // at the user's display.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    // Qt's bridge attaches only to an accessibility bus that is already running, as on a desktop:
    // asking the session bus for its address starts it.
    const char* script =
        "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null "
        "|| { echo 'no accessibility bus (at-spi2-core)' >&2; exit 97; }\n"
        "exec \"$@\"\n";
    const std::string server = "-screen 0 " + screenSize().toStdString() + "x24 -nolisten tcp";
    SessionReexec::exec({"xvfb-run", "-a", "-s", server.c_str(),
                                  "dbus-run-session", "--", "/bin/sh", "-c", script, "sh"},
                        SessionReexec::selfExecutable(), argc, argv);
}

} // namespace XvfbSession
