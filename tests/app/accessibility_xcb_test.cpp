// The window as assistive technology and the keyboard reach it, on a real X display with the
// AT-SPI bridge on (see support/XvfbSession.h). Every showing, focusable control must have a name,
// both in Qt's accessibility tree (what the bridge exports, walked in process, with the widget each
// object stands for) and on the accessibility bus itself, walked from outside as a screen reader
// does (support/AtSpiWalk.h).
#include "account/LoginSheet.h"
#include "app/AppModel.h"
#include "app/ContentView.h"
#include "app/DisclosureButton.h"
#include "app/ElidedLabel.h"
#include "app/Maker.h"
#include "app/PasswordField.h"
#include "app/Sidebar.h"
#include "services/CreateWebsiteSheet.h"
#include "services/ProjectRow.h"
#include "services/ProjectsPage.h"
#include "support/AtSpiWalk.h"
#include "support/LoopbackHttpServer.h"
#include "support/PublishedDownloads.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"
#include "support/WebsiteFixtures.h"
#include "support/XvfbSession.h"
#include "workspace/CodeFileTree.h"
#include "workspace/CodeIDEModel.h"
#include "workspace/CodeIDEView.h"
#include "workspace/CodeTextEditor.h"
#include "workspace/NewCodeItemSheet.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// A hang guard only: a busy machine maps and activates windows late.
constexpr int kWindowWait = 60000;

// Builds a readable locator for a failure message by walking from the object up through its
// parents and putting each one in front, so the outermost comes first. Each step uses the object
// name, or the class name when that is empty, so an unnamed QLineEdit in a dialog named "login"
// reads "login > QLineEdit". When the interface has no object, the loop never runs and the place
// shows "?".
QString describe(QAccessibleInterface* iface)
{
    QObject* object = iface->object();
    QString where;
    for (QObject* o = object; o; o = o->parent()) {
        // The class name is the fallback, so an unnamed widget still shows what kind it is.
        const QString part = o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
        where = where.isEmpty() ? part : part + QStringLiteral(" > ") + where;
    }
    // The role is printed as the integer value of QAccessible::Role, and the description is added
    // because it often tells which control is meant when the name is missing.
    return QStringLiteral("role %1 at %2 (description \"%3\")")
        .arg(int(iface->role()))
        .arg(where.isEmpty() ? QStringLiteral("?") : where, iface->text(QAccessible::Description));
}

// Depth-first walk of an accessibility tree. Every visible, focusable object goes into `unnamed`
// (as a locator) or `named` (as its name). The `seen` set keeps an object reached twice from being
// counted twice and stops cycles. The depth cap of 60 is a second guard against runaway recursion.
void walk(QAccessibleInterface* iface, QSet<QAccessible::Id>& seen, QStringList& unnamed, QStringList& named, int depth = 0)
{
    // Null or stale interfaces are skipped. So is anything past the depth cap, which ends that
    // branch without a failure.
    if (!iface || !iface->isValid() || depth > 60)
        return;
    // The id is registered by QAccessible and stays stable for the object's lifetime, so it
    // identifies the same object across different parents.
    const QAccessible::Id id = QAccessible::uniqueId(iface);
    if (seen.contains(id))
        return;
    seen.insert(id);
    const QAccessible::State state = iface->state();
    // Returning here also skips every child. A hidden page or collapsed panel therefore adds
    // nothing, even if its own controls are not flagged invisible.
    if (state.invisible)
        return;
    // Only focusable objects must have a name. Labels and containers are still walked, for their
    // children, but never checked.
    if (state.focusable) {
        // The name is trimmed, so a name of only spaces counts as missing.
        const QString name = iface->text(QAccessible::Name).trimmed();
        if (name.isEmpty())
            unnamed << describe(iface);
        else
            named << name;
    }
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), seen, unnamed, named, depth + 1);
}

// The result of one walk. `unnamed` feeds the failure list, and `named` lets a test check that
// particular controls read as expected.
struct Walk {
    QStringList unnamed;
    QStringList named;
};

// Walks a window's accessibility tree as the bridge exports it.
Walk walkWindow(QWidget* window)
{
    // A fresh `seen` set for each window, so an object already visited in an earlier walk is
    // checked again here.
    Walk result;
    QSet<QAccessible::Id> seen;
    walk(QAccessible::queryAccessibleInterface(window), seen, result.unnamed, result.named);
    return result;
}

// A signed-in profile. Only the provider and password hash vary between the cases. The name and
// e-mail are fixed because the dashboard check below expects exactly these two in its summary
// line.
UserProfile user(const QString& provider, const QString& passwordHash)
{
    UserProfile u;
    u.name = QStringLiteral("Linh Tran");
    u.email = QStringLiteral("linh.tran@example.com");
    u.avatarInitials = QStringLiteral("LT");
    u.provider = provider;
    u.passwordHash = passwordHash;
    u.apiToken = QStringLiteral("token");
    return u;
}

// Fixture shared by every test here: a temporary directory for the app's files, an HTTPS loopback
// server, and a platform whose download addresses point at that server. Tests then call
// openWindow() themselves.
class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both checks need a real X display with the xcb platform. Without one the bridge and the
        // bus walk have nothing to reach, so the test stops here.
        ASSERT_TRUE(XvfbSession::active()) << "runs on its own X display";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The loopback server speaks HTTPS, so its test CA must be trusted before the app fetches
        // anything from it.
        TestCertificates::trustTestCA();
        ASSERT_TRUE(dir.isValid());
        // The platform is built inside the temporary directory, so configuration and websites
        // created by a test stay there and go away with it.
        t = std::make_unique<TestEnvironment::TestPlatform>(TestEnvironment::makePlatform(dir.path()));
        // All three downloads go to the loopback server, which serves only what a test sets on it.
        // Any other request stays local.
        t->platform.wordpressDownloadURL = server.baseURL();
        t->platform.wordpressSaltURL = server.baseURL();
        t->platform.composerDownloadURL = server.baseURL();
    }

    // The model is shut down while the window still exists, and only then is the window destroyed.
    // Work it started, such as running websites, is stopped before its owner goes away.
    void TearDown() override
    {
        if (window)
            window->model().shutdown();
        window.reset();
    }

    // Creates and shows the main window and waits until it is active. The window is active before
    // keyboard or accessibility work begins.
    void openWindow()
    {
        window = std::make_unique<ContentView>(t->platform);
        // A port with nothing listening. Any step that reaches for the database fails instead of
        // finding a server on the machine.
        const quint16 nothing = TestEnvironment::freePort(); // no database server here
        window->model().modifyConfig([&](AppConfig& c) { c.mysqlPort = nothing; });
        window->resize(1120, 760);
        window->show();
        window->activateWindow();
        // The wait is only a hang guard. On a slow machine the window is mapped and activated
        // late.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kWindowWait));
    }

    // A project whose folder holds one file, for the workspace.
    Project projectWithFiles()
    {
        // The project lives under "site" in the temporary directory, with the file at
        // site/public/index.php. Later tests select that exact path.
        const QString root = dir.path() + QStringLiteral("/site");
        QDir().mkpath(root + QStringLiteral("/public"));
        QFile file(root + QStringLiteral("/public/index.php"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?php echo 'hi';\n");
        file.close();
        Project p;
        p.id = QStringLiteral("site");
        p.name = QStringLiteral("Site");
        p.root = root;
        // The port is fixed because this project is never started here, so it only has to be
        // stored.
        p.port = 8090;
        return p;
    }

    // Opens the workspace on the one-file project. It returns null, with a failure recorded, when
    // the workspace is not a CodeIDEView, so callers must check before use.
    CodeIDEView* openWorkspace()
    {
        window->setCodeIDEProject(projectWithFiles());
        auto* view = qobject_cast<CodeIDEView*>(window->codeWorkspace());
        EXPECT_NE(view, nullptr);
        // The exposure wait runs only when there is a view to show.
        if (view)
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), kWindowWait));
        return view;
    }

    // True when the focus is on the widget or on any of its descendants. With no focus widget at
    // all it is false.
    static bool focusInside(QWidget* widget)
    {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == widget || widget->isAncestorOf(focus));
    }

    // Members are destroyed in reverse order. The window goes first, then the platform, then the
    // server, and the temporary directory is removed last, after everything that wrote into it.
    QTemporaryDir dir;
    LoopbackHttpServer server{LoopbackHttpServer::Mode::https};
    std::unique_ptr<TestEnvironment::TestPlatform> t;
    std::unique_ptr<ContentView> window;
};

// Joins names one per line, so a failure message shows the full list that was found.
std::string list(const QStringList& items)
{
    return items.join(QStringLiteral("\n")).toStdString();
}

} // namespace

// Walks every page for three kinds of user, then the row's settings, the three window sheets, the
// login sheet's other modes, and the workspace with its sheets. Missing names are collected and
// reported together at the end.
TEST_F(AccessibilityTest, EveryShowingFocusableControlHasAName)
{
    // openWindow() is used here rather than openOnTheBus(), because this test records a failure
    // and goes on when the bridge is slow to start, instead of stopping.
    openWindow();
    // The bridge connects to the accessibility bus in the background.
    EXPECT_TRUE(TestEnvironment::waitUntil([] { return QAccessible::isActive(); }, 30000))
        << "the AT-SPI bridge exports the window";

    // Collects missing names from every walk, so one run lists all of them instead of stopping at
    // the first.
    QStringList faults;
    // Walks one window in process and then the whole process on the bus. Every name found in
    // process must also be on the bus. The bus walk covers all windows of the process, so a name
    // counts if any of them shows it. Returns an empty Walk when the widget is null.
    auto walkHere = [&](QWidget* w, const QString& what) {
        EXPECT_TRUE(w && w->isVisible()) << what.toStdString();
        if (!w)
            return Walk{};
        // Lets queued events run first, so the tree reflects the change just made (a new section,
        // a shown sheet) before it is read.
        QApplication::processEvents();
        Walk result = walkWindow(w);
        for (const QString& fault : result.unnamed)
            faults << what + QStringLiteral(": ") + fault;
        // The same seen from outside, on the accessibility bus.
        const AtSpiWalk::Result bus = AtSpiWalk::walkThisProcess();
        EXPECT_TRUE(bus.ok) << what.toStdString() << ": " << bus.error.toStdString();
        for (const QString& fault : bus.unnamed)
            faults << what + QStringLiteral(" (AT-SPI): ") + fault;
        for (const QString& name : result.named)
            EXPECT_TRUE(bus.named.contains(name)) << what.toStdString() << ": \"" << name.toStdString() << "\" is not on the bus";
        return result;
    };

    // The five pages, signed out and signed in (e-mail user, and a Google user without a
    // password); the settings page holds the MySQL password change.
    const std::vector<std::pair<QString, std::optional<UserProfile>>> users{
        {QStringLiteral("signed out"), std::nullopt},
        {QStringLiteral("e-mail user"), user(QStringLiteral("email"), QStringLiteral("hash"))},
        {QStringLiteral("Google user"), user(QStringLiteral("google"), QString())},
    };
    // Three users times each section in AppSections::allCases(). Each pass changes the signed-in
    // user first, so every page is seen in every sign-in state.
    for (const auto& [who, profile] : users) {
        // Setting the profile to nullopt signs out. The two profiles differ only by provider and
        // password hash.
        window->model().modifyConfig([&](AppConfig& c) { c.user = profile; });
        for (const AppSection section : AppSections::allCases()) {
            window->setSection(section);
            const Walk page = walkHere(window.get(), AppSections::rawValue(section) + QStringLiteral(" page, ") + who);
            // The summary depends only on whether someone is signed in, not on the provider.
            if (section == AppSection::dashboard) {
                // The user summary reads as the two lines it shows.
                const QString summary = profile ? QStringLiteral("Linh Tran, linh.tran@example.com")
                                                : QStringLiteral("Guest, Click to login");
                EXPECT_TRUE(page.named.contains(summary)) << list(page.named);
            }
            if (section == AppSection::projects) {
                // The header and the default website's row, whose controls name the website.
                const QString website = window->model().config().projects.value(0).name;
                EXPECT_FALSE(website.isEmpty());
                // Each row control's name is its action, a space and the website's name (e.g.
                // "Start " + name). Several rows can then be told apart by a screen reader.
                for (const QString name : {QStringLiteral("Stop All"), QStringLiteral("Create Website"),
                                           QStringLiteral("Import Website"), QStringLiteral("Start ") + website,
                                           QStringLiteral("Code IDE ") + website, QStringLiteral("Choose Path ") + website,
                                           QStringLiteral("Remove ") + website, QStringLiteral("Website config ") + website})
                    EXPECT_TRUE(page.named.contains(name)) << name.toStdString() << "\n" << list(page.named);
            }
            // The same five names are expected for all three users, including the one with no
            // password hash.
            if (section == AppSection::settings) {
                for (const QString name : {QStringLiteral("PHP version"), QStringLiteral("Current password"),
                                           QStringLiteral("New password"), QStringLiteral("Show password"),
                                           QStringLiteral("Change mySQL Password")})
                    EXPECT_TRUE(page.named.contains(name)) << name.toStdString() << "\n" << list(page.named);
            }
        }
    }
    // Signs out again, so the sheets and workspace below are seen in the signed-out state.
    window->model().modifyConfig([&](AppConfig& c) { c.user.reset(); });

    // A row's "Website config" opened by its Press action on the bus, as a screen reader does:
    // the website's settings show, and they too have a name.
    window->setSection(AppSection::projects);
    // findChild returns the first ProjectRow it meets, which here is the default website's row.
    ProjectRow* row = window->page()->findChild<ProjectRow*>();
    ASSERT_NE(row, nullptr);
    // doAction reports an error as text and returns an empty string on success, hence the isEmpty
    // check.
    const QString toggled
        = AtSpiWalk::doAction(QStringLiteral("Website config ") + row->project().name, QStringLiteral("Press"));
    EXPECT_TRUE(toggled.isEmpty()) << toggled.toStdString();
    // The press is delivered through the bus asynchronously, so the expansion is polled for.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return row->isConfigExpanded(); }));
    walkHere(window.get(), QStringLiteral("Projects page, website config open"));

    // The three sheets of the window.
    const std::vector<std::tuple<SheetKind, QString, QStringList>> sheets{
        {SheetKind::addProject, QStringLiteral("Import sheet"),
         {QStringLiteral("Website name"), QStringLiteral("/path/to/project/public"), QStringLiteral("Port"),
          QStringLiteral("Database name"), QStringLiteral("Database user"), QStringLiteral("Database password"),
          QStringLiteral("Show password"), QStringLiteral("Browse"), QStringLiteral("Import")}},
        {SheetKind::createWebsite, QStringLiteral("Create sheet"),
         {QStringLiteral("Laravel"), QStringLiteral("WordPress"), QStringLiteral("Website name"),
          QStringLiteral("Create inside"), QStringLiteral("Website port"), QStringLiteral("Database name"),
          QStringLiteral("Create and Start")}},
        {SheetKind::login, QStringLiteral("Login sheet"),
         {QStringLiteral("Email"), QStringLiteral("Password"), QStringLiteral("Show password"),
          QStringLiteral("New here? Register"), QStringLiteral("Login")}},
    };
    // Each sheet is shown, walked, checked for its expected names, and hidden before the next one.
    // Only one sheet is presented at a time.
    for (const auto& [kind, what, expected] : sheets) {
        window->setSheetShown(kind, true);
        QDialog* sheet = window->presentedSheet(kind);
        ASSERT_NE(sheet, nullptr) << what.toStdString();
        // The walk is meaningless until the sheet is mapped, since unmapped widgets read as
        // invisible and would be skipped.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, kWindowWait)) << what.toStdString();
        const Walk walked = walkHere(sheet, what);
        for (const QString& name : expected)
            EXPECT_TRUE(walked.named.contains(name)) << what.toStdString() << ": " << name.toStdString() << "\n"
                                                     << list(walked.named);
        window->setSheetShown(kind, false);
    }

    // A password shown in clear: its button now reads "Hide password".
    window->setSheetShown(SheetKind::login, true);
    QDialog* login = window->presentedSheet(SheetKind::login);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(login, kWindowWait));
    PasswordField* password = login->findChild<PasswordField*>();
    ASSERT_NE(password, nullptr);
    // After this click the toggle reads "Hide password". The same button is named by what it will
    // do next.
    QTest::mouseClick(password->toggleButton(), Qt::LeftButton);
    EXPECT_TRUE(walkHere(login, QStringLiteral("Login sheet, password shown")).named.contains(QStringLiteral("Hide password")));
    // Registration mode adds the name field.
    QTest::mouseClick(static_cast<LoginSheet*>(login)->switchButton(), Qt::LeftButton);
    const Walk registration = walkHere(login, QStringLiteral("Login sheet, registration"));
    for (const QString name : {QStringLiteral("Full name"), QStringLiteral("Have an account? Login"), QStringLiteral("Register")})
        EXPECT_TRUE(registration.named.contains(name)) << name.toStdString() << "\n" << list(registration.named);
    window->setSheetShown(SheetKind::login, false);

    // The workspace, its two new-item sheets and the delete confirmation.
    CodeIDEView* view = openWorkspace();
    ASSERT_NE(view, nullptr);
    // The workspace is walked once with no file open and again once the editor exists.
    walkHere(window.get(), QStringLiteral("workspace"));
    // The file URL points at the file written by projectWithFiles().
    view->model().selectFile(QUrl::fromLocalFile(dir.path() + QStringLiteral("/site/public/index.php")));
    // The file may load in the background: its editor shows once it has.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->editor() != nullptr; }, kWindowWait));
    const Walk open = walkHere(window.get(), QStringLiteral("workspace with a file open"));
    for (const QString name : {QStringLiteral("New File"), QStringLiteral("New Folder"), QStringLiteral("Done"),
                               QStringLiteral("Project files"), QStringLiteral("Code editor")})
        EXPECT_TRUE(open.named.contains(name)) << name.toStdString() << "\n" << list(open.named);
    // Both new-item sheets are opened by setting the type and closed by setting nullopt. Closing
    // one before the next keeps only one sheet present.
    for (const CodeItemType type : {CodeItemType::file, CodeItemType::folder}) {
        view->setNewItemType(type);
        ASSERT_NE(view->newItemSheet(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->newItemSheet(), kWindowWait));
        walkHere(view->newItemSheet(), QStringLiteral("New ") + CodeItemTypes::rawValue(type) + QStringLiteral(" sheet"));
        view->setNewItemType(std::nullopt);
    }
    // The first root item becomes the delete candidate. The confirmation is only walked and then
    // cleared with nullopt, so nothing is deleted.
    ASSERT_FALSE(view->model().rootItems().isEmpty());
    view->setDeleteCandidate(view->model().rootItems().first());
    ASSERT_NE(view->deleteConfirmation(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->deleteConfirmation(), kWindowWait));
    const Walk confirmation = walkHere(view->deleteConfirmation(), QStringLiteral("delete confirmation"));
    EXPECT_TRUE(confirmation.named.contains(QStringLiteral("Delete")));
    view->setDeleteCandidate(std::nullopt);

    // The single place where collected missing names fail the test, one per line with where each
    // was found.
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " showing, focusable controls without a name:\n" << list(faults);
}

// ---- What a control acts on and what state things are in, read from the bus ------------------------

namespace {

// A snapshot of this process's whole tree on the bus. A failed read is recorded but still
// returned, so later lookups fail with their own messages too.
AtSpiWalk::Dump busDump()
{
    AtSpiWalk::Dump dump = AtSpiWalk::dumpThisProcess();
    EXPECT_TRUE(dump.ok) << dump.error.toStdString();
    return dump;
}

// The one showing object of this role and name, or an empty node (with a failure) when there is
// not exactly one.
AtSpiWalk::Node busNode(const AtSpiWalk::Dump& dump, const QString& role, const QString& name)
{
    // Among the nodes with this name, keeps those of the given role. A button and a label with the
    // same text can then be told apart.
    QList<AtSpiWalk::Node> found;
    for (const AtSpiWalk::Node& node : dump.named(name)) {
        if (node.role == role)
            found << node;
    }
    // Exactly one match is required. Zero means the control is missing, and two means the name
    // does not tell it apart.
    EXPECT_EQ(found.size(), 1) << role.toStdString() << "[" << name.toStdString() << "]";
    // On a mismatch the empty Node is returned. Its empty role and name make any later comparison
    // fail as well.
    return found.size() == 1 ? found.first() : AtSpiWalk::Node{};
}

// The "role[name]" form that within() paths use, as in "tree[Project files]" further down.
QString roleName(const AtSpiWalk::Node& node)
{
    return node.role + u'[' + node.name + u']';
}

// The names of the objects of `role` inside the one group of `groupRole` named `group`, and of
// those of them in `state`.
struct Members {
    QStringList names;
    QStringList inState;
};

// Finds the group (it must be unique), then returns, in dump order, every node of `role` inside it
// and those that have `state`. The tab-order check relies on that order.
Members members(const AtSpiWalk::Dump& dump, const QString& groupRole, const QString& group, const QString& role,
                const QString& state)
{
    const QString inside = roleName(busNode(dump, groupRole, group));
    Members result;
    for (const AtSpiWalk::Node& node : dump.nodes) {
        if (node.role == role && node.within(inside)) {
            result.names << node.name;
            if (node.has(state))
                result.inState << node.name;
        }
    }
    return result;
}

} // namespace

// Tests that read what the bus says about a control: what it acts on, its role and its state.
class BusReadingTest : public AccessibilityTest {
protected:
    // The bus is read right away, so the bridge has to be active first, with up to 30 seconds
    // allowed.
    void openOnTheBus()
    {
        openWindow();
        ASSERT_TRUE(TestEnvironment::waitUntil([] { return QAccessible::isActive(); }, 30000));
    }

    // Two websites served by the bundled runtime.
    void twoWebsites()
    {
        // Each website folder holds one PHP file, enough for the runtime to serve it.
        for (const QString& folder : {QStringLiteral("/corner-shop"), QStringLiteral("/blog")})
            TestFiles::writeFile(dir.path() + folder + QStringLiteral("/index.php"), "<?php echo 'hi';\n");
        corner = Project{};
        corner.id = QStringLiteral("corner-shop");
        corner.name = QStringLiteral("Corner Shop");
        corner.root = dir.path() + QStringLiteral("/corner-shop");
        // Each website gets its own free port, so starting one cannot collide with anything on the
        // machine.
        corner.port = TestEnvironment::freePort();
        blog = Project{};
        blog.id = QStringLiteral("blog");
        blog.name = QStringLiteral("Blog");
        blog.root = dir.path() + QStringLiteral("/blog");
        blog.port = TestEnvironment::freePort();
        // A single runtime, the bundled binary, which is also selected. Starting a website then
        // has something to run.
        window->model().setPhpVersions({PHPVersion{BundledPhp::binary(), QStringLiteral("8.5.2"), true}});
        // The project list becomes exactly these two, replacing the default website.
        window->model().modifyConfig([&](AppConfig& c) {
            c.selectedPhp = BundledPhp::binary();
            c.projects = {corner, blog};
        });
        window->setSection(AppSection::projects);
    }

    // The card of `own` reads as a group named after it with its state, and each of its controls
    // names it and not `other`.
    static void expectCard(const AtSpiWalk::Dump& dump, const Project& own, const Project& other, const QString& state)
    {
        // A card is a panel named after its website, and its description carries the state text.
        const AtSpiWalk::Node card = busNode(dump, QStringLiteral("panel"), own.name);
        EXPECT_EQ(card.description, state) << own.name.toStdString();
        const QString inside = roleName(card);
        // The dot reads as the same state.
        bool dot = false;
        int controls = 0;
        for (const AtSpiWalk::Node& node : dump.nodes) {
            if (!node.within(inside))
                continue;
            if (node.role == QLatin1String("label") && node.name == state)
                dot = true;
            // Only focusable nodes are controls. Labels inside the card are not held to the naming
            // rule.
            if (!node.has(QStringLiteral("focusable")))
                continue;
            ++controls;
            // The name and description are joined, so the website may be named in either one.
            const QString reads = node.name + u' ' + node.description;
            EXPECT_TRUE(reads.contains(own.name)) << roleName(node).toStdString() << " in " << inside.toStdString();
            // Neither website's name contains the other's, so a control naming the wrong card is
            // caught. "Start Corner Shop" contains "Corner Shop" but not "Blog".
            EXPECT_FALSE(reads.contains(other.name)) << roleName(node).toStdString() << " in " << inside.toStdString();
        }
        EXPECT_TRUE(dot) << own.name.toStdString() << ": no \"" << state.toStdString() << "\"";
        // At least seven: the disclosure and six buttons. Extra focusable nodes pass.
        EXPECT_GE(controls, 7) << own.name.toStdString() << ": the disclosure and the six buttons";
    }

    Project corner;
    Project blog;
};

TEST_F(BusReadingTest, EachCardNamesItsWebsiteAndReadsItsStateAsStartAndStopChangeIt)
{
    openOnTheBus();
    twoWebsites();
    // The running state reads with its port. Port 8080 would give "Running on port 8080".
    const QString running = QStringLiteral("Running on port ") + QString::number(corner.port);

    AtSpiWalk::Dump dump = busDump();
    expectCard(dump, corner, blog, QStringLiteral("Stopped"));
    expectCard(dump, blog, corner, QStringLiteral("Stopped"));
    // Each call checks that exactly one push button has the name. The node itself is not needed,
    // so the return value is dropped.
    for (const QString label : {QStringLiteral("Start"), QStringLiteral("Open"), QStringLiteral("Code IDE"),
                                QStringLiteral("Choose Path"), QStringLiteral("Logs"), QStringLiteral("Remove")}) {
        busNode(dump, QStringLiteral("push button"), label + QStringLiteral(" Corner Shop"));
        busNode(dump, QStringLiteral("push button"), label + QStringLiteral(" Blog"));
    }
    // The visible texts stay.
    ProjectsPage* page = qobject_cast<ProjectsPage*>(window->page());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->row(corner.id), nullptr);
    // Only the accessible name carries the website. The text on screen is still the plain "Start".
    EXPECT_EQ(page->row(corner.id)->startStopButton()->text(), QStringLiteral("Start"));

    // Started from the bus, as a screen reader's command does.
    QString error = AtSpiWalk::doAction(QStringLiteral("Start Corner Shop"), QStringLiteral("Press"));
    // The action runs in the app's event loop, and the start itself is waited for below.
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // Up to 30 seconds for the runtime to come up. On failure, the model's status message tells
    // why.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return window->model().isRunning(corner.id); }, 30000))
        << window->model().statusMessage().toStdString();
    dump = busDump();
    expectCard(dump, corner, blog, running);
    expectCard(dump, blog, corner, QStringLiteral("Stopped"));
    // Once running, the same button is named "Stop Corner Shop", and no node is named "Start
    // Corner Shop" anymore.
    busNode(dump, QStringLiteral("push button"), QStringLiteral("Stop Corner Shop"));
    EXPECT_TRUE(dump.named(QStringLiteral("Start Corner Shop")).isEmpty());

    error = AtSpiWalk::doAction(QStringLiteral("Stop Corner Shop"), QStringLiteral("Press"));
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // Stopping is waited for the same way, after which both cards read "Stopped" again.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !window->model().isRunning(corner.id); }, 30000));
    dump = busDump();
    expectCard(dump, corner, blog, QStringLiteral("Stopped"));
    expectCard(dump, blog, corner, QStringLiteral("Stopped"));
}

TEST_F(BusReadingTest, DisclosuresSegmentsLinksAndTheSidebarReadAsWhatTheyAre)
{
    openOnTheBus();
    twoWebsites();

    // The sidebar: one tab per page, the shown page's tab selected.
    const auto expectSelected = [&](const QString& current) {
        // Reads the tabs inside the "Sections" tab list. Their names must be all five, in order,
        // with exactly the current one selected.
        const Members tabs = members(busDump(), QStringLiteral("page tab list"), QStringLiteral("Sections"),
                                     QStringLiteral("page tab"), QStringLiteral("selected"));
        EXPECT_EQ(tabs.names, (QStringList{QStringLiteral("Dashboard"), QStringLiteral("Projects"), QStringLiteral("Settings"),
                                           QStringLiteral("Guide"), QStringLiteral("Dravix")}));
        EXPECT_EQ(tabs.inState, QStringList{current});
    };
    expectSelected(QStringLiteral("Projects"));
    // The third argument narrows the action to a page tab, since other objects could share the
    // name "Settings".
    const QString pressed = AtSpiWalk::doAction(QStringLiteral("Settings"), QStringLiteral("Press"), QStringLiteral("page tab"));
    ASSERT_TRUE(pressed.isEmpty()) << pressed.toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return window->section() == AppSection::settings; }));
    expectSelected(QStringLiteral("Settings"));
    // A section changed from code must move the selected state too, not only a press on the tab.
    window->setSection(AppSection::projects);
    expectSelected(QStringLiteral("Projects"));

    // A disclosure is a button, collapsed or expanded; never a check box.
    const QString disclosure = QStringLiteral("Website config Blog");
    // The disclosure must read as an expandable push button, collapsed before the press and
    // expanded after. The "checked" state must never appear, since a checked state would make it
    // read as a check box.
    AtSpiWalk::Node node = busNode(busDump(), QStringLiteral("push button"), disclosure);
    EXPECT_TRUE(node.has(QStringLiteral("expandable")) && node.has(QStringLiteral("collapsed"))) << node.states.join(u',').toStdString();
    EXPECT_FALSE(node.has(QStringLiteral("expanded")) || node.has(QStringLiteral("checked")));
    EXPECT_TRUE(node.actions.contains(QStringLiteral("Press"))) << node.actions.join(u',').toStdString();
    const QString opened = AtSpiWalk::doAction(disclosure, QStringLiteral("Press"));
    ASSERT_TRUE(opened.isEmpty()) << opened.toStdString();
    auto* page = qobject_cast<ProjectsPage*>(window->page());
    ASSERT_NE(page, nullptr);
    // The row is looked up on each poll and checked for null before its state is read.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return page->row(blog.id) && page->row(blog.id)->isConfigExpanded(); }));
    node = busNode(busDump(), QStringLiteral("push button"), disclosure);
    EXPECT_TRUE(node.has(QStringLiteral("expandable")) && node.has(QStringLiteral("expanded"))) << node.states.join(u',').toStdString();
    EXPECT_FALSE(node.has(QStringLiteral("collapsed")) || node.has(QStringLiteral("checked")));

    // Links drawn as buttons read as links.
    window->setSection(AppSection::dravix);
    AtSpiWalk::Dump dump = busDump();
    // The phone and e-mail each appear exactly once, as a link.
    for (const QString name : {Maker::phone(), Maker::email()})
        busNode(dump, QStringLiteral("link"), name);
    // The web address appears in two places, and both must read as links.
    for (const AtSpiWalk::Node& link : dump.named(Maker::webAddress()))
        EXPECT_EQ(link.role, QStringLiteral("link"));
    EXPECT_EQ(dump.named(Maker::webAddress()).size(), 2) << "the page's and the footer's";

    // The template segments: a group of radio buttons, one checked.
    window->setSheetShown(SheetKind::createWebsite, true);
    // qobject_cast gives null when the presented sheet is not a CreateWebsiteSheet, which the next
    // line catches.
    auto* sheet = qobject_cast<CreateWebsiteSheet*>(window->presentedSheet(SheetKind::createWebsite));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, kWindowWait));
    // The two template segments must read as radio buttons inside the "Website type" panel, with
    // only the given one checked.
    const auto expectChecked = [&](const QString& checked) {
        const Members segments = members(busDump(), QStringLiteral("panel"), QStringLiteral("Website type"),
                                         QStringLiteral("radio button"), QStringLiteral("checked"));
        EXPECT_EQ(segments.names, (QStringList{QStringLiteral("Laravel"), QStringLiteral("WordPress")}));
        EXPECT_EQ(segments.inState, QStringList{checked});
    };
    expectChecked(QStringLiteral("Laravel"));
    // A mouse click on the WordPress segment, and the model must follow before the bus is read
    // again.
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("wordpressSegment")), Qt::LeftButton);
    ASSERT_EQ(sheet->websiteTemplate(), WebsiteTemplate::wordpress);
    expectChecked(QStringLiteral("WordPress"));
    window->setSheetShown(SheetKind::createWebsite, false);
}

// The tree rows tell files from folders and open from closed, through both their states and their
// descriptions. Opening a folder from the bus shows its entries one level down.
TEST_F(BusReadingTest, TreeRowsTellFoldersFromFilesAndOpenFromClosed)
{
    openOnTheBus();
    const QString root = dir.path() + QStringLiteral("/site");
    TestFiles::writeFile(root + QStringLiteral("/public/index.php"), "<?php\n");
    QDir().mkpath(root + QStringLiteral("/public/css"));
    TestFiles::writeFile(root + QStringLiteral("/README.md"), "# Site\n");
    Project p;
    p.id = QStringLiteral("site");
    p.name = QStringLiteral("Site");
    p.root = root;
    p.port = 8090;
    window->setCodeIDEProject(p);
    auto* view = qobject_cast<CodeIDEView*>(window->codeWorkspace());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kWindowWait));

    // Finds the one row with this name inside the project tree, so names outside the tree (such as
    // a tab title) do not count.
    const auto row = [](const AtSpiWalk::Dump& dump, const QString& name) {
        AtSpiWalk::Node found;
        int count = 0;
        for (const AtSpiWalk::Node& node : dump.named(name)) {
            if (node.within(QStringLiteral("tree[Project files]"))) {
                found = node;
                ++count;
            }
        }
        EXPECT_EQ(count, 1) << name.toStdString();
        return found;
    };
    AtSpiWalk::Dump dump = busDump();
    AtSpiWalk::Node folder = row(dump, QStringLiteral("public"));
    // The description reads kind, then open state for folders, then level. Entries below the top
    // level add "in <parent>", as with index.php further down.
    EXPECT_EQ(folder.description, QStringLiteral("folder, collapsed, level 1"));
    EXPECT_TRUE(folder.has(QStringLiteral("expandable")) && folder.has(QStringLiteral("collapsed"))) << folder.states.join(u',').toStdString();
    EXPECT_FALSE(folder.has(QStringLiteral("expanded")));
    AtSpiWalk::Node file = row(dump, QStringLiteral("README.md"));
    EXPECT_EQ(file.description, QStringLiteral("file, level 1"));
    EXPECT_FALSE(file.has(QStringLiteral("expandable")) || file.has(QStringLiteral("expanded")) || file.has(QStringLiteral("collapsed")));
    // Entries of a closed folder are not on the bus at all, not even as invisible nodes.
    EXPECT_TRUE(dump.named(QStringLiteral("index.php")).isEmpty()) << "inside a closed folder";

    // Opened from the bus: its entries show one level down, in it.
    const QString error = AtSpiWalk::doAction(QStringLiteral("public"), QStringLiteral("Press"), folder.role);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // The file's row appears in the tree's rows once the folder has opened. rowOf returns a
    // negative value while it is absent.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->fileTree()->rows().rowOf(root + QStringLiteral("/public/index.php")) >= 0; }));
    dump = busDump();
    folder = row(dump, QStringLiteral("public"));
    EXPECT_EQ(folder.description, QStringLiteral("folder, expanded, level 1"));
    EXPECT_TRUE(folder.has(QStringLiteral("expandable")) && folder.has(QStringLiteral("expanded"))) << folder.states.join(u',').toStdString();
    EXPECT_FALSE(folder.has(QStringLiteral("collapsed")));
    // index.php now sits one level down, and its description names the folder it is in.
    EXPECT_EQ(row(dump, QStringLiteral("index.php")).description, QStringLiteral("file, level 2, in public"));
    const AtSpiWalk::Node inner = row(dump, QStringLiteral("css"));
    // The inner folder starts out collapsed even though its parent is open.
    EXPECT_EQ(inner.description, QStringLiteral("folder, collapsed, level 2, in public"));
    EXPECT_TRUE(inner.has(QStringLiteral("collapsed")));
    EXPECT_EQ(row(dump, QStringLiteral("README.md")).description, QStringLiteral("file, level 1"));
}

// Keyboard only, so the window is opened without waiting for the bridge.
TEST_F(BusReadingTest, ReturnPressesTheFocusedButtonOfTheWindow)
{
    openWindow();
    // Focuses the target, waits until it really has the focus, then sends the key to the window on
    // the X display. The key reaches the target the way a real keypress would. If the focus never
    // arrives, the message names which widget has it and which window is active.
    const auto press = [&](QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QApplication::focusWidget() == target; }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") << " "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
        // Through the X display's window, as the keyboard does.
        QTest::keyClick(window->windowHandle(), key, modifiers);
    };
    // A sidebar row.
    press(window->sidebar()->sectionButton(AppSection::projects), Qt::Key_Return);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return window->section() == AppSection::projects; }));
    // The keypad's Enter, with its modifier, must press as Return does.
    press(window->sidebar()->sectionButton(AppSection::guide), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return window->section() == AppSection::guide; }));
    // The projects page is shown again before the tests below it are run.
    window->setSection(AppSection::projects);

    // A disclosure, both ways.
    auto* page = qobject_cast<ProjectsPage*>(window->page());
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(page->rows().isEmpty());
    // The first row is used, which here is the default website's row.
    ProjectRow* row = page->rows().first();
    // The same key opens the disclosure and then closes it.
    press(row->configToggle(), Qt::Key_Return);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return row->isConfigExpanded(); }));
    press(row->configToggle(), Qt::Key_Return);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !row->isConfigExpanded(); }));

    // A push button.
    press(page->createWebsiteButton(), Qt::Key_Return);
    // The create sheet is shown once the button is pressed, and it is hidden again right after.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return window->showCreateWebsite(); }));
    window->setSheetShown(SheetKind::createWebsite, false);

    // A modified Return is not a press (what the next press opens comes after it).
    window->activateWindow(); // an X server without a window manager activates nothing by itself
    // Closing the sheet can leave no window active. Without a window manager the explicit
    // activation is needed, and keys sent before it arrives would go nowhere.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QApplication::activeWindow() == window.get(); }, kWindowWait));
    // Control+Return on the Settings row must do nothing. Nothing visible would show that
    // directly, so the next press is used to check it.
    press(window->sidebar()->sectionButton(AppSection::settings), Qt::Key_Return, Qt::ControlModifier);
    // Once the import sheet shows, the earlier Control+Return has been processed too. The section
    // still being projects then proves it was not a press.
    press(page->importWebsiteButton(), Qt::Key_Return);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return window->showAddProject(); }));
    EXPECT_EQ(window->section(), AppSection::projects) << "Control+Return pressed the Settings row";
}

// A new status message must reach the bus as a name change on the status bar, while the focus
// stays on the control the user is on.
TEST_F(BusReadingTest, TheFooterAnnouncesANewMessageWithoutTakingTheFocus)
{
    openOnTheBus();
    // The Projects tab holds the focus for the whole test.
    QWidget* focused = window->sidebar()->sectionButton(AppSection::projects);
    focused->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QApplication::focusWidget() == focused; }));

    // Listens for accessible-name changes whose text matches "Corner Shop started".
    AtSpiWalk::Listener listener(QStringLiteral("Corner Shop started"),
                                 {QStringLiteral("object:property-change:accessible-name")});
    ASSERT_TRUE(listener.ready()) << listener.error().toStdString();
    // Until the bridge has heard of the listener, an event may not be sent: each try is a new message.
    bool heard = false;
    // Up to five tries. Each message differs by its try number, so every try is a real name
    // change. Each try waits 10 seconds except the last, which waits 120, so the whole loop can
    // take 160 seconds.
    for (int attempt = 1; attempt <= 5 && !heard; ++attempt) {
        window->model().setStatusMessage(QStringLiteral("Corner Shop started on port 8090 (%1).").arg(attempt));
        heard = listener.wait(attempt == 5 ? 120000 : 10000);
    }
    ASSERT_TRUE(heard) << listener.error().toStdString();
    // The last event is the one for the message that was heard.
    const QJsonObject event = listener.events().last();
    EXPECT_EQ(event.value(QLatin1String("role")).toString(), QStringLiteral("status bar"));
    EXPECT_TRUE(event.value(QLatin1String("name")).toString().startsWith(QStringLiteral("Corner Shop started on port 8090")))
        << event.value(QLatin1String("name")).toString().toStdString();
    // The status bar announces without being focused.
    EXPECT_FALSE(event.value(QLatin1String("states")).toVariant().toStringList().contains(QStringLiteral("focused")));
    // The focus stayed where the user is.
    EXPECT_EQ(QApplication::focusWidget(), focused);
    // The bus agrees that the tab still holds the focus.
    EXPECT_TRUE(busNode(busDump(), QStringLiteral("page tab"), QStringLiteral("Projects")).has(QStringLiteral("focused")));
}

// ---- Choosing by state ---------------------------------------------------------------------------

class CreateWebsiteChoiceTest : public AccessibilityTest {
protected:
    // Opens the window and the create sheet and waits for the sheet to be active, since the tests
    // type into it. Returns null, with a failure recorded, when the sheet is not a
    // CreateWebsiteSheet.
    CreateWebsiteSheet* openSheet()
    {
        openWindow();
        window->setSheetShown(SheetKind::createWebsite, true);
        auto* sheet = qobject_cast<CreateWebsiteSheet*>(window->presentedSheet(SheetKind::createWebsite));
        EXPECT_NE(sheet, nullptr);
        if (!sheet)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet, kWindowWait));
        return sheet;
    }

    // Finds a named child of the given type. A missing one records a failure naming it and returns
    // null.
    template <typename T>
    static T* child(QWidget* sheet, const char* name)
    {
        T* widget = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // What the sheet shows and would create for WordPress, the name typed or not.
    static void expectWordPress(CreateWebsiteSheet* sheet, const char* when)
    {
        EXPECT_EQ(sheet->websiteTemplate(), WebsiteTemplate::wordpress) << when;
        EXPECT_EQ(child<QLabel>(sheet, "templateDescription")->text(),
                  QStringLiteral("Downloads WordPress, creates wp-config.php and connects it to shared mySQL."))
            << when;
        // The icon is checked through its "symbol" property rather than its pixels.
        EXPECT_EQ(child<QLabel>(sheet, "templateIcon")->property("symbol").toString(), QStringLiteral("globe")) << when;
        EXPECT_TRUE(child<QPushButton>(sheet, "wordpressSegment")->isChecked()) << when;
        EXPECT_FALSE(child<QPushButton>(sheet, "laravelSegment")->isChecked()) << when;
    }

    // Types a name by keyboard; the destination line follows it and the choice stays.
    void typeName(CreateWebsiteSheet* sheet)
    {
        // Focuses the name field and types into it. The destination line must show and follow the
        // name, and the WordPress choice must survive the typing.
        QLineEdit* name = child<QLineEdit>(sheet, "nameField");
        name->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(name, QStringLiteral("My Blog"));
        auto* destination = child<ElidedLabel>(sheet, "destinationLine");
        EXPECT_FALSE(destination->isHidden());
        // The typed name becomes a lower-cased, hyphenated folder under the sites location. "My
        // Blog" becomes "/my-blog".
        EXPECT_EQ(destination->text(), QStringLiteral("Destination: ") + window->model().sitesURL() + QStringLiteral("/my-blog"));
        expectWordPress(sheet, "after typing a name");
    }

    // "Create and Start" takes the WordPress way: it downloads WordPress.
    void createTakesWordPress(CreateWebsiteSheet* sheet)
    {
        // The archive is held back for 1.5 seconds, so the "Downloading WordPress..." progress
        // lasts long enough for the poll below to see it.
        LoopbackHttpServer::Reply slow{200, {}, WebsiteFixtures::wordpressArchive()};
        slow.delayMs = 1500;
        PublishedDownloads::wordpress(server, slow);
        // The salt request is answered too, so the setup does not stop at that step.
        server.setReply("/secret-key/1.1/salt/", LoopbackHttpServer::Reply::text(WebsiteFixtures::saltReply()));
        // A runtime is needed before anything starts.
        PhpWrapper php(dir.path() + QStringLiteral("/php-bin"));
        // A wrapper runtime in the temporary directory, selected as the only version. Creation
        // needs a runtime before it starts.
        window->model().setPhpVersions({PHPVersion{php.binary(), QStringLiteral("8.5.1"), true}});
        QTest::mouseClick(child<QPushButton>(sheet, "createButton"), Qt::LeftButton);
        // Creation must have begun as soon as the click returns. If not, the status message tells
        // why it refused.
        ASSERT_TRUE(window->model().isCreatingWebsite()) << window->model().statusMessage().toStdString();
        EXPECT_TRUE(TestEnvironment::waitUntil(
            [&] { return window->model().websiteCreationProgress() == QStringLiteral("Downloading WordPress..."); }, 30000))
            << window->model().websiteCreationProgress().toStdString();
        // The database step fails here (nothing listens on its port).
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !window->model().isCreatingWebsite(); }, 120000));
    }
};

// Chooses WordPress through the segment's own accessibility action in process, then checks the
// sheet, the segment's checked state, typing and creation.
TEST_F(CreateWebsiteChoiceTest, WordPressThroughTheSegmentsAccessibilityAction)
{
    CreateWebsiteSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->websiteTemplate(), WebsiteTemplate::laravel);

    QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(child<QPushButton>(sheet, "wordpressSegment"));
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->text(QAccessible::Name), QStringLiteral("WordPress"));
    QAccessibleActionInterface* actions = segment->actionInterface();
    ASSERT_NE(actions, nullptr);
    const QStringList names = actions->actionNames();
    // A checkable segment offers Toggle (a plain button would offer Press).
    const QString action = names.contains(QAccessibleActionInterface::toggleAction()) ? QAccessibleActionInterface::toggleAction()
                                                                                     : QAccessibleActionInterface::pressAction();
    // The action must be one the segment offers. Toggle is preferred when both are listed.
    ASSERT_TRUE(names.contains(action)) << names.join(u',').toStdString();
    actions->doAction(action);
    // Events are processed so the action's effect reaches the sheet before it is polled.
    QApplication::processEvents();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sheet->websiteTemplate() == WebsiteTemplate::wordpress; }));
    expectWordPress(sheet, "after the action");
    // The same interface now reports the segment as checked.
    EXPECT_TRUE(segment->state().checked);

    typeName(sheet);
    createTakesWordPress(sheet);
}

// The same choice made through the bus, the way a screen reader sends it. This test stops after
// typing the name, without creating.
TEST_F(CreateWebsiteChoiceTest, WordPressThroughTheAccessibilityBus)
{
    CreateWebsiteSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // The bus action needs the bridge, which may connect after the sheet is shown.
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return QAccessible::isActive(); }, 30000));
    // A screen reader's command: the segment's only action, Toggle, from the bus.
    const QString error = AtSpiWalk::doAction(QStringLiteral("WordPress"), QStringLiteral("Toggle"));
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sheet->websiteTemplate() == WebsiteTemplate::wordpress; }));
    expectWordPress(sheet, "after the action on the bus");
    typeName(sheet);
}

// Reaches the segments with Shift+Tab, chooses with the arrow keys, tabs back to the name and
// creates. No mouse is used at any step.
TEST_F(CreateWebsiteChoiceTest, WordPressByKeyboardAlone)
{
    CreateWebsiteSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    auto* laravel = child<QPushButton>(sheet, "laravelSegment");
    auto* wordpress = child<QPushButton>(sheet, "wordpressSegment");

    // Shift+Tab from the name field (where the sheet opens) into the segments: Tab stops once in
    // the group; the arrows move within it.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QApplication::focusWidget() == child<QLineEdit>(sheet, "nameField"); }));
    // Up to 20 presses of Shift+Tab, stopping as soon as either segment has the focus.
    for (int i = 0; i < 20 && QApplication::focusWidget() != laravel && QApplication::focusWidget() != wordpress; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(QApplication::focusWidget() == laravel || QApplication::focusWidget() == wordpress);
    // Either segment may take the focus. A Left from WordPress moves to Laravel, so both paths
    // continue from the same place.
    if (QApplication::focusWidget() == wordpress)
        QTest::keyClick(wordpress, Qt::Key_Left);
    ASSERT_EQ(QApplication::focusWidget(), laravel);
    EXPECT_EQ(sheet->websiteTemplate(), WebsiteTemplate::laravel);

    // The arrow moves to WordPress and chooses it.
    QTest::keyClick(laravel, Qt::Key_Right);
    // The arrow moves the focus and chooses in one step, as checked just below.
    EXPECT_EQ(QApplication::focusWidget(), wordpress);
    expectWordPress(sheet, "after the arrow key");

    // Back to Laravel, and over again.
    QTest::keyClick(wordpress, Qt::Key_Left);
    // Going back with Left chooses Laravel again, with its own description and checked segment.
    EXPECT_EQ(sheet->websiteTemplate(), WebsiteTemplate::laravel);
    EXPECT_EQ(child<QLabel>(sheet, "templateDescription")->text(),
              QStringLiteral("Creates a current Laravel project with Composer and configures its .env file."));
    EXPECT_TRUE(laravel->isChecked());
    QTest::keyClick(laravel, Qt::Key_Right);
    expectWordPress(sheet, "after the arrow key, again");

    // Tab on to the name field and type it.
    for (int i = 0; i < 20 && QApplication::focusWidget() != child<QLineEdit>(sheet, "nameField"); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Up to 20 Tab presses must bring the focus back to the name field.
    ASSERT_EQ(QApplication::focusWidget(), child<QLineEdit>(sheet, "nameField"));
    // Typed into whatever has the focus, which has just been checked to be the name field.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("My Blog"));
    expectWordPress(sheet, "after typing a name");
    createTakesWordPress(sheet);
}

// The PHP picker must read as "PHP version", show the runtime it holds as its value, and choose
// what it shows whether changed by key or by code. A refilled list must keep the choice.
TEST_F(AccessibilityTest, ThePHPPickerChoosesWhatItShows)
{
    openWindow();
    // These paths only need to differ. They are listed as versions, never run.
    const QString a = dir.path() + QStringLiteral("/a/php");
    const QString b = dir.path() + QStringLiteral("/b/php");
    // With no runtime found, the empty picker reads as its label.
    window->setSection(AppSection::settings);
    // Before any runtime is listed, the empty picker is still named by its label.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window->page()->findChild<QComboBox*>())->text(QAccessible::Name),
              QStringLiteral("PHP version"));
    // The versions and the selection are set while another section shows, and the settings page is
    // then shown again to read them.
    window->setSection(AppSection::guide);
    window->model().setPhpVersions({PHPVersion{a, QStringLiteral("8.5.1"), true}, PHPVersion{b, QStringLiteral("8.5.2"), true}});
    window->model().modifyConfig([&](AppConfig& c) { c.selectedPhp = a; });
    window->setSection(AppSection::settings);
    // The page is looked up again after the section change.
    auto* picker = window->page()->findChild<QComboBox*>();
    ASSERT_NE(picker, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(picker);
    ASSERT_NE(iface, nullptr);
    // The picker reads as what it chooses, its value the entry it shows, labelled by the text beside it.
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("PHP version"));
    EXPECT_EQ(iface->text(QAccessible::Value), picker->currentText());
    // Each entry reads "<version> - <path>", e.g. "8.5.1 - " followed by the path under a.
    EXPECT_EQ(picker->currentText(), QStringLiteral("8.5.1 - ") + a);
    QStringList labels;
    // The picker must be labelled by the text beside it through a label relation, not only by its
    // own name.
    for (const auto& [other, relation] : iface->relations(QAccessible::Label))
        labels << other->text(QAccessible::Name);
    EXPECT_TRUE(labels.contains(QStringLiteral("PHP version"))) << labels.join(u',').toStdString();
    // The entry's data is the runtime's path, which is what the configuration stores.
    EXPECT_EQ(picker->currentData().toString(), a);
    // So it reads on the bus: a combo box named "PHP version" whose text is the runtime shown.
    const auto busPicker = [] {
        const QList<AtSpiWalk::Node> nodes = AtSpiWalk::dumpThisProcess().named(QStringLiteral("PHP version"));
        for (const AtSpiWalk::Node& node : nodes) {
            if (node.role == QLatin1String("combo box"))
                return node;
        }
        return AtSpiWalk::Node{};
    };
    AtSpiWalk::Node onBus = busPicker();
    EXPECT_EQ(onBus.role, QStringLiteral("combo box"));
    // The bus text is optional, so the expected value is wrapped the same way to compare.
    EXPECT_EQ(onBus.text, std::optional<QString>(QStringLiteral("8.5.1 - ") + a));
    EXPECT_TRUE(onBus.has(QStringLiteral("collapsed")) && onBus.has(QStringLiteral("expandable")));

    // By keyboard; the name stays, the value follows.
    picker->setFocus(Qt::TabFocusReason);
    // A single Down moves to the second entry, and the configuration must follow at once.
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(window->model().config().selectedPhp, b);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("PHP version"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("8.5.2 - ") + b);
    onBus = busPicker();
    EXPECT_EQ(onBus.text, std::optional<QString>(QStringLiteral("8.5.2 - ") + b));
    // The focus given in process is seen on the bus too.
    EXPECT_TRUE(onBus.has(QStringLiteral("focused")));
    // By a selection that is no click (what a tool or assistive technology sets).
    picker->setCurrentIndex(0);
    // Setting the index from code chooses as well.
    EXPECT_EQ(window->model().config().selectedPhp, a);
    // A refilled list shows the choice again and chooses nothing.
    window->model().setPhpVersions({PHPVersion{b, QStringLiteral("8.5.2"), true}, PHPVersion{a, QStringLiteral("8.5.1"), true}});
    // The refilled list has the two entries in reverse order. The stored choice must stay a, and
    // the picker must show a at its new position, not whatever entry now sits at the old index.
    EXPECT_EQ(window->model().config().selectedPhp, a);
    EXPECT_EQ(picker->currentData().toString(), a);
}

// ---- Focus after New File / New Folder -----------------------------------------------------------

class NewItemFocusTest : public AccessibilityTest {
protected:
    // Opens the window and the workspace, then waits for the window to be active, since the keys
    // below go through it.
    CodeIDEView* openActiveWorkspace()
    {
        openWindow();
        CodeIDEView* view = openWorkspace();
        if (view)
            EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), kWindowWait));
        return view;
    }

    // Presses a toolbar button as a user does and waits for the sheet to take the keyboard.
    NewCodeItemSheet* pressNew(CodeIDEView* view, QPushButton* button)
    {
        // A real mouse click, so the sheet opens exactly as it would for a user.
        QTest::mouseClick(button, Qt::LeftButton);
        NewCodeItemSheet* sheet = view->newItemSheet();
        EXPECT_NE(sheet, nullptr);
        // The user types once the sheet has the keyboard.
        if (sheet)
            EXPECT_TRUE(TestEnvironment::waitUntil(
                [&] { return QApplication::activeWindow() == sheet && focusInside(sheet); }, kWindowWait));
        return sheet;
    }

    // Keys go to whatever has the keyboard, through the X display's window.
    static void type(QWidget* window, const QString& text)
    {
        // Each character goes to the window's handle as its Latin-1 key code, and it reaches
        // whatever has the keyboard.
        for (const QChar c : text)
            QTest::keyClick(window->windowHandle(), c.toLatin1());
    }

    static void press(QWidget* window, Qt::Key key)
    {
        QTest::keyClick(window->windowHandle(), key);
    }
};

// Creating a file from the sheet must open it and put the keyboard in its editor, so the next keys
// become the file's text.
TEST_F(NewItemFocusTest, ANewFileOpensWithTheKeyboardInTheEditor)
{
    CodeIDEView* view = openActiveWorkspace();
    ASSERT_NE(view, nullptr);
    NewCodeItemSheet* sheet = pressNew(view, view->newFileButton());
    ASSERT_NE(sheet, nullptr);
    type(sheet, QStringLiteral("notes.txt"));
    press(sheet, Qt::Key_Return);

    // The sheet is gone once the file has been created.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->newItemSheet() == nullptr; }, kWindowWait));
    // The file may load in the background: its editor shows once it has.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->editor() != nullptr; }, kWindowWait));
    // The keyboard must return to the main window before the editor can have it.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return QApplication::activeWindow() == window.get(); }, kWindowWait));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return focusInside(view->editor()); }, kWindowWait))
        << "focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");

    // What the user types next is the file's text.
    type(window.get(), QStringLiteral("hello"));
    // The new file starts empty, so its content is exactly what was typed.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return view->model().content() == QStringLiteral("hello"); }, kWindowWait))
        << view->model().content().toStdString();
    // The workspace is still open after the keys were sent to it.
    EXPECT_NE(window->codeWorkspace(), nullptr);
}

// Creating a folder, or cancelling a new file, must leave the keyboard in the file tree.
TEST_F(NewItemFocusTest, ANewFolderOrACancelLeavesTheKeyboardInTheTree)
{
    CodeIDEView* view = openActiveWorkspace();
    ASSERT_NE(view, nullptr);

    NewCodeItemSheet* sheet = pressNew(view, view->newFolderButton());
    ASSERT_NE(sheet, nullptr);
    type(sheet, QStringLiteral("src"));
    press(sheet, Qt::Key_Return);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->newItemSheet() == nullptr; }, kWindowWait));
    // Both places are accepted, inside public and at the project root, so this check holds for
    // either place the new folder goes.
    EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/site/public/src")).isDir()
                || QFileInfo(dir.path() + QStringLiteral("/site/src")).isDir());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return focusInside(view->fileTree()); }, kWindowWait))
        << "focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");

    // Cancelled: nothing was created, the tree has the keyboard again.
    sheet = pressNew(view, view->newFileButton());
    ASSERT_NE(sheet, nullptr);
    // Escape cancels the sheet. The workspace must stay open and the keyboard must go back to the
    // tree.
    press(sheet, Qt::Key_Escape);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->newItemSheet() == nullptr; }, kWindowWait));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return focusInside(view->fileTree()); }, kWindowWait))
        << "focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_NE(window->codeWorkspace(), nullptr) << "Escape closed the sheet, not the workspace";
}
