// The code workspace window driven through its real widgets on the offscreen platform: opening
// from a project card, the tree, the new-item sheet, editing with autosave, deleting, Done and
// Escape, quitting, and screenshots.
#include "app/AppModel.h"
#include "app/ContentView.h"
#include "app/ElidedLabel.h"
#include "app/SablewickhavenApp.h"
#include "app/SymbolIcons.h"
#include "app/Theme.h"
#include "app/Sidebar.h"
#include "platform/FileManagerReveal.h"
#include "services/ProjectRow.h"
#include "services/ProjectsPage.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"
#include "workspace/CodeFileTree.h"
#include "workspace/CodeIDEModel.h"
#include "workspace/CodeEditorDocument.h"
#include "workspace/CodeIDEView.h"
#include "workspace/CodeEditorTextView.h"
#include "workspace/CodeTextEditor.h"
#include "workspace/NewCodeItemSheet.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using TestEnvironment::waitUntil;
using TestFiles::readBytes;
using TestFiles::writeFile;

namespace {

const QByteArray kKernel = "<?php\n\nnamespace App\\Http;\n\nuse Illuminate\\Foundation\\Http\\Kernel as HttpKernel;\n\n"
                           "class Kernel extends HttpKernel\n{\n    protected $middleware = [\n"
                           "        \\App\\Http\\Middleware\\TrustProxies::class,\n    ];\n}\n";

// A small Laravel project: `site/public` is the document root, `site/artisan` beside it.
void writeLaravelSite(const QString& site)
{
    writeFile(site + QStringLiteral("/artisan"), "#!/usr/bin/env php\n<?php\n");
    writeFile(site + QStringLiteral("/.env"), "APP_NAME=Shop\n");
    writeFile(site + QStringLiteral("/composer.json"), "{\n  \"name\": \"laravel/laravel\"\n}\n");
    writeFile(site + QStringLiteral("/package.json"), "{}\n");
    writeFile(site + QStringLiteral("/README.md"), "# Shop\n");
    writeFile(site + QStringLiteral("/vite.config.js"), "export default {};\n");
    writeFile(site + QStringLiteral("/app/Http/Kernel.php"), kKernel);
    writeFile(site + QStringLiteral("/app/Http/Controllers/Controller.php"), "<?php\n");
    writeFile(site + QStringLiteral("/app/Models/User.php"), "<?php\n");
    writeFile(site + QStringLiteral("/bootstrap/app.php"), "<?php\n");
    writeFile(site + QStringLiteral("/config/app.php"), "<?php\nreturn [];\n");
    writeFile(site + QStringLiteral("/public/index.php"), "<?php\n");
    writeFile(site + QStringLiteral("/public/favicon.png"), "\x89PNG");
    writeFile(site + QStringLiteral("/resources/css/app.css"), "body {}\n");
    writeFile(site + QStringLiteral("/resources/js/app.js"), "import './bootstrap';\n");
    writeFile(site + QStringLiteral("/resources/views/welcome.blade.php"), "<html></html>\n");
    writeFile(site + QStringLiteral("/resources/views/index.html"), "<html></html>\n");
    writeFile(site + QStringLiteral("/routes/web.php"), "<?php\n");
    QDir().mkpath(site + QStringLiteral("/storage/logs"));
    QDir().mkpath(site + QStringLiteral("/.git/objects"));
}

QString screenshotDir()
{
    QString dir = qEnvironmentVariable("KOVANI_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/kovani-screenshots");
    QDir().mkpath(dir);
    return dir;
}

// Asserting that the widget is enabled before clicking turns a disabled button into a test
// failure, where a plain click would be ignored without notice. A fatal assertion here returns
// only from this helper, so the calling test goes on after recording the failure.
void click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isEnabled());
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Each test gets a fresh temporary directory with the site written under "shop". The project root
// is the site's public folder, yet AFreshWindow expects the model's root URL to be the site folder
// itself, one level above the document root.
class CodeIDEViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary directory could not be made, setup stops here and no files are written.
        ASSERT_TRUE(dir.isValid());
        site = dir.path() + QStringLiteral("/shop");
        writeLaravelSite(site);
        project.id = QStringLiteral("shop");
        project.name = QStringLiteral("Shop");
        project.root = site + QStringLiteral("/public");
        project.port = 8090;
    }

    // The view is destroyed before the reveal handler is cleared, so the view never outlives the
    // handler a test installed. Clearing it keeps a handler set by one test from carrying into the
    // next.
    void TearDown() override
    {
        view.reset();
        FileManagerReveal::setHandler({});
    }

    // Builds the view with a close callback that counts into closes, then shows it and waits until
    // it is exposed. The 1320 width is what LongNamesAndPathsDoNotWidenTheWindow checks is kept.
    // EXPECT is used rather than ASSERT because this helper returns a reference.
    CodeIDEView& open()
    {
        view = std::make_unique<CodeIDEView>(project, [this]() { ++closes; });
        view->resize(1320, 820);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }

    // Every path in the tests is built here from site. LongNamesAndPathsDoNotWidenTheWindow
    // reassigns site before calling open, and all later paths follow it.
    QString at(const QString& relative) const { return site + u'/' + relative; }

    // Clicks the tree row of `relative`, scrolling it into view first.
    void clickRow(const QString& relative)
    {
        // rowOf gives a negative row when the path is not a visible row, for example the child of
        // a collapsed folder, hence the assertion. Scrolling first keeps rowRect of a row far down
        // the list from being empty or outside the viewport.
        CodeFileTree* tree = view->fileTree();
        const int row = tree->rows().rowOf(at(relative));
        ASSERT_GE(row, 0) << relative.toStdString();
        tree->scrollTo(tree->rows().index(row));
        const QRect rect = tree->rowRect(at(relative));
        ASSERT_FALSE(rect.isEmpty());
        // Mouse events for an item view go to its viewport, at the row's centre. A click on a
        // folder toggles its expansion and makes it the target. A click on a file starts reading
        // it, which waitForFile then waits out.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        waitForFile();
    }

    // Lets a file being read (off the main thread) arrive.
    void waitForFile()
    {
        // Polls for up to 10 seconds. After a folder click nothing is loading, so this returns at
        // once.
        EXPECT_TRUE(QTest::qWaitFor([this]() { return !view->model().isLoadingFile(); }, 10000));
    }

    // True only for rows in the current flattened list, so the children of a collapsed folder
    // count as not shown.
    bool rowShown(const QString& relative) const { return view->fileTree()->rows().rowOf(at(relative)) >= 0; }

    CodeTreeNodeView* node(const QString& relative) const
    {
        // Meant for paths that are shown. Where a path might be missing, callers check rowShown
        // first or assert that the result is not null.
        return view->fileTree()->rows().node(view->fileTree()->rows().rowOf(at(relative)));
    }

    // Types into the editor the way a user does.
    void typeInEditor(const QString& text)
    {
        // Called with an empty string, this only focuses the text view. Tests do that before
        // sending Ctrl+End to QApplication::focusWidget().
        CodeTextEditor* editor = view->editor();
        ASSERT_NE(editor, nullptr);
        QWidget* target = editor->textView();
        target->setFocus();
        QTest::keyClicks(target, text);
    }

    QString shownPanelTitle() const
    {
        // Empty while the editor is the content. Otherwise it returns the placeholder panel's
        // title, which lets tests tell "editor shown" apart from each panel state.
        return view->editorContent() == view->editor() ? QString() : view->panelTitle()->text();
    }

    // Members are destroyed in reverse order, so the temporary directory and its files outlive the
    // view and the project data it was built from.
    QTemporaryDir dir;
    QString site;
    Project project;
    std::unique_ptr<CodeIDEView> view;
    // Counts calls to the close callback. The autosave test checks that it stays 0 while a save
    // has failed.
    int closes = 0;
};

} // namespace

TEST_F(CodeIDEViewTest, AFreshWindow)
{
    CodeIDEView& v = open();
    // The model's root is the site folder, not project.root, which points at site/public.
    EXPECT_EQ(v.model().rootURL().toLocalFile(), site);
    EXPECT_EQ(v.projectNameLabel()->text(), QStringLiteral("Shop"));
    EXPECT_EQ(v.sidebarTitle()->text(), QStringLiteral("SHOP"));
    EXPECT_EQ(v.sidebarLocation()->text(), QStringLiteral("shop"));
    EXPECT_EQ(shownPanelTitle(), QStringLiteral("Select a source file"));
    EXPECT_EQ(v.panelDescription()->text(), QStringLiteral("Choose a text file from the project tree to edit it."));
    EXPECT_EQ(v.panelIcon()->property("symbol").toString(), QStringLiteral("chevron.left.forwardslash.chevron.right"));
    EXPECT_EQ(v.editorHeaderIcon()->property("symbol").toString(), QStringLiteral("doc.text"));
    EXPECT_EQ(v.editorHeaderPath()->text(), QStringLiteral("No file selected"));
    EXPECT_FALSE(v.autoSaveLabel()->isVisible());
    EXPECT_EQ(v.statusLabel()->text(), QStringLiteral("Project tree refreshed."));
    EXPECT_EQ(v.statusIcon()->property("symbol").toString(), QStringLiteral("checkmark.circle"));
    EXPECT_TRUE(v.extensionLabel()->text().isEmpty());
    // Only checks that at least one label exists. The loop below collects every label's text to
    // find fixed status labels that have no accessor.
    EXPECT_NE(v.findChild<QLabel*>(), nullptr);
    QStringList labels;
    for (QLabel* label : v.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("HTML IntelliSense \u00b7 Ctrl+Space")));
    EXPECT_TRUE(labels.contains(QStringLiteral("UTF-8")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Code IDE")));
    // Nothing is chosen yet, so Delete starts disabled while the other five buttons are enabled.
    EXPECT_FALSE(v.deleteButton()->isEnabled());
    for (QPushButton* button : {v.newFileButton(), v.newFolderButton(), v.refreshButton(), v.finderButton(), v.doneButton()})
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    const QStringList titles = {QStringLiteral("New File"), QStringLiteral("New Folder"), QStringLiteral("Refresh"),
                                QStringLiteral("Delete"), QStringLiteral("Finder")};
    // titles and buttons are parallel lists paired by index i, so their order must match.
    const QList<QPushButton*> buttons = {v.newFileButton(), v.newFolderButton(), v.refreshButton(), v.deleteButton(), v.finderButton()};
    for (int i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->text(), titles[i]);
        EXPECT_EQ(buttons[i]->accessibleName(), titles[i]);
        EXPECT_FALSE(buttons[i]->icon().isNull()) << titles[i].toStdString();
    }
    // Folders first, ".git" left out; the sidebar keeps its width limits.
    QStringList rows;
    // Nothing is expanded yet, so only top-level rows are listed. The expected order puts folders
    // first, then files compared without regard to case. For example, "README.md" falls between
    // "package.json" and "vite.config.js", and ".env" comes first.
    for (int i = 0; i < v.fileTree()->rows().rowCount(); ++i)
        rows << v.fileTree()->rows().node(i)->item().name();
    EXPECT_EQ(rows, (QStringList{"app", "bootstrap", "config", "public", "resources", "routes", "storage", ".env",
                                 "artisan", "composer.json", "package.json", "README.md", "vite.config.js"}));
    // widget(0) of the splitter is the sidebar pane. At a 1320-pixel window its width must stay
    // between 240 and 380.
    const int sidebarWidth = v.splitter()->widget(0)->width();
    EXPECT_GE(sidebarWidth, 240);
    EXPECT_LE(sidebarWidth, 380);
}

TEST_F(CodeIDEViewTest, TreeExpandsCollapsesAndRefreshesCollapsed)
{
    CodeIDEView& v = open();
    // Opening a folder switches its icon to "folder.fill" and puts its direct children in the
    // list.
    clickRow(QStringLiteral("app"));
    EXPECT_TRUE(node(QStringLiteral("app"))->isExpanded());
    EXPECT_EQ(node(QStringLiteral("app"))->iconName(), QStringLiteral("folder.fill"));
    EXPECT_TRUE(rowShown(QStringLiteral("app/Http")));
    EXPECT_TRUE(rowShown(QStringLiteral("app/Models")));
    // Choosing a folder makes it the target and offers Delete.
    EXPECT_EQ(v.sidebarLocation()->text(), QStringLiteral("app"));
    EXPECT_TRUE(v.deleteButton()->isEnabled());

    clickRow(QStringLiteral("app/Http"));
    clickRow(QStringLiteral("app/Http/Controllers"));
    // Depth counts from 0 at the root level: app is 0, Http is 1, Controllers is 2, and
    // Controller.php is 3.
    EXPECT_EQ(node(QStringLiteral("app/Http/Controllers/Controller.php"))->depth(), 3);
    EXPECT_EQ(CodeTreeNodeView::leadingPadding(3), 50);
    // layout is static, so an arbitrary 280 by 25 row rectangle is enough. leadingPadding returns
    // plain points (50), while layout positions are compared after Theme::points scaling.
    const QRect row(0, 0, 280, 25);
    EXPECT_EQ(CodeTreeNodeView::layout(row, 3).disclosure.left(), Theme::points(50));
    // Names one level deeper start 14 points further right.
    EXPECT_EQ(CodeTreeNodeView::layout(row, 3).name.left() - CodeTreeNodeView::layout(row, 2).name.left(), Theme::points(14));

    // Opening a file highlights it and its folder; choosing another folder moves the folder
    // highlight while the file stays highlighted.
    clickRow(QStringLiteral("app/Http/Kernel.php"));
    EXPECT_TRUE(node(QStringLiteral("app/Http/Kernel.php"))->isSelected());
    EXPECT_TRUE(node(QStringLiteral("app/Http"))->isSelected());
    EXPECT_FALSE(node(QStringLiteral("app"))->isSelected());
    clickRow(QStringLiteral("app/Models"));
    EXPECT_TRUE(node(QStringLiteral("app/Models"))->isSelected());
    EXPECT_FALSE(node(QStringLiteral("app/Http"))->isSelected());
    EXPECT_TRUE(node(QStringLiteral("app/Http/Kernel.php"))->isSelected());
    clickRow(QStringLiteral("app/Models")); // collapse again

    // Collapsing hides the children; a file added outside shows at the next expansion.
    clickRow(QStringLiteral("app"));
    EXPECT_FALSE(node(QStringLiteral("app"))->isExpanded());
    EXPECT_FALSE(rowShown(QStringLiteral("app/Http")));
    // These files are written behind the view's back while app is collapsed. They must appear once
    // app is expanded again, so expansion reads the folder afresh.
    writeFile(at(QStringLiteral("app/Providers/AppServiceProvider.php")), "<?php\n");
    writeFile(at(QStringLiteral("app/helpers.php")), "<?php\n");
    clickRow(QStringLiteral("app"));
    EXPECT_TRUE(rowShown(QStringLiteral("app/Providers")));
    EXPECT_TRUE(rowShown(QStringLiteral("app/helpers.php")));
    // Children of a folder collapsed and expanded again start collapsed.
    EXPECT_FALSE(node(QStringLiteral("app/Http"))->isExpanded());
    EXPECT_FALSE(rowShown(QStringLiteral("app/Http/Kernel.php")));

    // Opens two nested folders so that Refresh has expanded rows to undo.
    clickRow(QStringLiteral("resources"));
    clickRow(QStringLiteral("resources/views"));
    ASSERT_TRUE(rowShown(QStringLiteral("resources/views/welcome.blade.php")));
    click(v.refreshButton());
    // A row count equal to the root item count, with no row expanded, shows that Refresh leaves
    // every folder collapsed.
    EXPECT_EQ(v.fileTree()->rows().rowCount(), v.model().rootItems().size());
    for (int i = 0; i < v.fileTree()->rows().rowCount(); ++i)
        EXPECT_FALSE(v.fileTree()->rows().node(i)->isExpanded());
}

TEST_F(CodeIDEViewTest, RowIconsAndColours)
{
    // Each case gives a name, whether it is a folder, and the expected tree icon and colour.
    // Upper-case extensions such as "PHP" and "WEBP" check that matching ignores case.
    const struct {
        const char* name;
        bool folder;
        const char* icon;
        QColor color;
    } cases[] = {
        {"index.PHP", false, "chevron.left.forwardslash.chevron.right", QColor(175, 82, 222)},
        {"composer.json", false, "curlybraces", Theme::secondary()},
        {"app.ts", false, "curlybraces", QColor(230, 180, 0)},
        {"app.scss", false, "paintbrush", Theme::blue()},
        {"index.html", false, "doc.text", QColor(255, 149, 0)},
        {"logo.WEBP", false, "photo", Theme::secondary()},
        {"README.md", false, "doc.richtext", Theme::secondary()},
        {"Makefile", false, "doc.text", Theme::secondary()},
        {"app", true, "folder", Theme::accent()},
    };
    for (const auto& c : cases) {
        // iconName and iconColor are static and work from the item. Several of these names are
        // never written to disk.
        const CodeFileItem item{QUrl::fromLocalFile(site + u'/' + QString::fromUtf8(c.name)), c.folder};
        EXPECT_EQ(CodeTreeNodeView::iconName(item, false), QString::fromUtf8(c.icon)) << c.name;
        EXPECT_EQ(CodeTreeNodeView::iconColor(item), c.color) << c.name;
    }
    // With the expanded flag set, a folder gets the filled icon.
    EXPECT_EQ(CodeTreeNodeView::iconName(CodeFileItem{QUrl::fromLocalFile(site), true}, true), QStringLiteral("folder.fill"));
    // Every symbol the workspace names has an icon.
    for (const char* symbol : {"doc.badge.plus", "folder.badge.plus", "arrow.clockwise", "trash", "folder", "folder.fill",
                               "chevron.right", "chevron.down", "chevron.left.forwardslash.chevron.right", "curlybraces",
                               "paintbrush", "photo", "globe", "doc.richtext", "doc.text", "doc.badge.ellipsis",
                               "exclamationmark.triangle", "checkmark.circle"}) {
        const QIcon icon = SymbolIcons::drawn(QString::fromUtf8(symbol), Theme::accent());
        ASSERT_FALSE(icon.isNull()) << symbol;
        const QImage image = icon.pixmap(QSize(24, 24)).toImage();
        bool painted = false;
        // The !painted conditions stop both loops at the first painted pixel.
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(painted) << symbol;
    }
}

TEST_F(CodeIDEViewTest, FileKindAndExtensionFollowTheOpenFile)
{
    writeFile(at(QStringLiteral("INDEX.PHP")), "<?php\n");
    writeFile(at(QStringLiteral("Makefile")), "all:\n");
    CodeIDEView& v = open();
    // With an upper-case file name, the header gets the PHP symbol and the extension label shows
    // "PHP". The auto-save label appears only once a file is in the editor.
    clickRow(QStringLiteral("INDEX.PHP"));
    EXPECT_EQ(v.editorHeaderIcon()->property("symbol").toString(), QStringLiteral("chevron.left.forwardslash.chevron.right"));
    EXPECT_EQ(v.extensionLabel()->text(), QStringLiteral("PHP"));
    EXPECT_EQ(v.editorHeaderPath()->text(), QStringLiteral("INDEX.PHP"));
    EXPECT_TRUE(v.autoSaveLabel()->isVisible());
    // A name with no extension gives an empty extension label and the plain document symbol.
    clickRow(QStringLiteral("Makefile"));
    EXPECT_EQ(v.editorHeaderIcon()->property("symbol").toString(), QStringLiteral("doc.text"));
    EXPECT_TRUE(v.extensionLabel()->text().isEmpty());
    // fileKindSymbol is the header's mapping. In the header, images fall back to "doc.text" and
    // ".htm" maps to "globe", and an empty name also gives "doc.text".
    const struct {
        const char* name;
        const char* symbol;
    } kinds[] = {{"a.json", "curlybraces"}, {"a.CSS", "paintbrush"}, {"a.md", "doc.richtext"},
                 {"a.htm", "globe"}, {"a.png", "doc.text"}, {"a.JPEG", "doc.text"}, {"", "doc.text"}};
    for (const auto& k : kinds)
        EXPECT_EQ(CodeIDEView::fileKindSymbol(QString::fromUtf8(k.name)), QString::fromUtf8(k.symbol)) << k.name;
}

TEST_F(CodeIDEViewTest, HeaderAndTreeEachShowTheirOwnSymbolForAFile)
{
    // Web pages and images differ between the two; the other kinds agree.
    const struct {
        const char* name;
        const char* tree;
        const char* header;
    } files[] = {{"page.html", "doc.text", "globe"},      {"old.HTM", "doc.text", "globe"},
                 {"logo.gif", "photo", "doc.text"},       {"shot.jpg", "photo", "doc.text"},
                 {"app.ts", "curlybraces", "curlybraces"}, {"theme.scss", "paintbrush", "paintbrush"},
                 {"README.md", "doc.richtext", "doc.richtext"}, {"Makefile", "doc.text", "doc.text"}};
    // Every file holds a short text line, so each one opens in the editor and sets the header
    // symbol.
    for (const auto& f : files)
        writeFile(at(QString::fromUtf8(f.name)), "x\n");
    CodeIDEView& v = open();
    for (const auto& f : files) {
        const QString name = QString::fromUtf8(f.name);
        // The files sit at the root level, so each is visible without expanding anything.
        clickRow(name);
        ASSERT_NE(node(name), nullptr) << f.name;
        EXPECT_EQ(node(name)->iconName(), QString::fromUtf8(f.tree)) << f.name;
        EXPECT_EQ(v.editorHeaderIcon()->property("symbol").toString(), QString::fromUtf8(f.header)) << f.name;
    }
}

TEST_F(CodeIDEViewTest, NewFileThroughTheSheetOpensItInTheEditor)
{
    CodeIDEView& v = open();
    // Choosing app first makes it the target, so the sheet reads "Location: app".
    clickRow(QStringLiteral("app"));
    click(v.newFileButton());
    NewCodeItemSheet* sheet = v.newItemSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(v.newItemType(), CodeItemType::file);
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("New File"));
    EXPECT_EQ(sheet->locationLabel()->text(), QStringLiteral("Location: app"));
    EXPECT_EQ(sheet->nameField()->placeholderText(), QStringLiteral("File name, for example index.php"));
    // Create stays disabled while the name field is empty.
    EXPECT_FALSE(sheet->createButton()->isEnabled());

    // Only spaces: Create stays disabled, Return asks the model, which refuses; the sheet stays.
    QTest::keyClicks(sheet->nameField(), QStringLiteral("   "));
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    // The same sheet pointer and a visible sheet show that the refusal keeps the sheet open.
    EXPECT_EQ(v.model().statusMessage(), QStringLiteral("Use a valid name without / or : characters."));
    EXPECT_EQ(v.newItemSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());

    // An existing name: refused, the typed name stays.
    sheet->nameField()->clear();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("helpers.php"));
    // The file appears on disk after the name is typed but before Create. The model still refuses
    // the name, so the existence check happens at create time.
    writeFile(at(QStringLiteral("app/helpers.php")), "<?php\n");
    click(sheet->createButton());
    EXPECT_EQ(v.model().statusMessage(), QStringLiteral("An item with this name already exists."));
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("helpers.php"));
    EXPECT_TRUE(sheet->isVisible());

    // Return creates once: the file opens (a second create would report that it exists).
    sheet->nameField()->clear();
    // The surrounding spaces are trimmed: " Helpers2.php " creates app/Helpers2.php, and Create is
    // enabled because trimmed text remains.
    QTest::keyClicks(sheet->nameField(), QStringLiteral(" Helpers2.php "));
    EXPECT_TRUE(sheet->createButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_EQ(v.model().statusMessage(), QStringLiteral("app/Helpers2.php opened."));
    // The item type is cleared at once, but the sheet is removed later, hence the wait.
    EXPECT_FALSE(v.newItemType().has_value());
    EXPECT_TRUE(waitUntil([&] { return v.newItemSheet() == nullptr; }));
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("app/Helpers2.php"))).isFile());
    ASSERT_NE(v.editor(), nullptr);
    EXPECT_EQ(v.editorContent(), v.editor());
    EXPECT_EQ(v.editorHeaderPath()->text(), QStringLiteral("app/Helpers2.php"));
    // The new file is shown in place, its folder still open.
    EXPECT_TRUE(node(QStringLiteral("app"))->isExpanded());
    EXPECT_TRUE(rowShown(QStringLiteral("app/Helpers2.php")));

    typeInEditor(QStringLiteral("<?php echo 'new';"));
    // The new file is empty, so after autosave it holds exactly the typed text. The wait is
    // bounded at 3 seconds.
    EXPECT_TRUE(waitUntil([&] { return readBytes(at(QStringLiteral("app/Helpers2.php"))) == "<?php echo 'new';"; }, 3000));
    EXPECT_EQ(v.model().statusMessage(), QStringLiteral("Saved app/Helpers2.php."));
}

TEST_F(CodeIDEViewTest, NewFolderClosesTheSheetAndListsTheFolder)
{
    CodeIDEView& v = open();
    // No folder is chosen, so the target is the root, shown by its folder name "shop".
    click(v.newFolderButton());
    NewCodeItemSheet* sheet = v.newItemSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("New Folder"));
    EXPECT_EQ(sheet->locationLabel()->text(), QStringLiteral("Location: shop"));
    EXPECT_EQ(sheet->nameField()->placeholderText(), QStringLiteral("Folder name"));
    QTest::keyClicks(sheet->nameField(), QStringLiteral("docs"));
    click(sheet->createButton());
    EXPECT_TRUE(waitUntil([&] { return v.newItemSheet() == nullptr; }));
    EXPECT_EQ(v.model().statusMessage(), QStringLiteral("Folder docs created."));
    EXPECT_TRUE(rowShown(QStringLiteral("docs")));

    // Cancel only closes.
    click(v.newFileButton());
    ASSERT_NE(v.newItemSheet(), nullptr);
    QTest::keyClicks(v.newItemSheet()->nameField(), QStringLiteral("never.php"));
    click(v.newItemSheet()->cancelButton());
    EXPECT_FALSE(v.newItemType().has_value());
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("never.php"))));
}

TEST_F(CodeIDEViewTest, TypingAutosavesAndAFailedSaveShowsTheWarning)
{
    CodeIDEView& v = open();
    clickRow(QStringLiteral("routes"));
    clickRow(QStringLiteral("routes/web.php"));
    ASSERT_NE(v.editor(), nullptr);
    EXPECT_EQ(v.editorHeaderPath()->text(), QStringLiteral("routes/web.php"));
    // Put the cursor at the end, then type.
    typeInEditor(QString());
    // Ctrl+End moves the cursor to the end of the document, after the file's final newline.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End, Qt::ControlModifier);
    typeInEditor(QStringLiteral("Route::get('/', fn () => view('welcome'));"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Right after typing, the status reads "Saving..." and the file is unchanged, so the write is
    // deferred rather than made on each keystroke.
    EXPECT_EQ(v.statusLabel()->text(), QStringLiteral("Saving..."));
    EXPECT_EQ(readBytes(at(QStringLiteral("routes/web.php"))), QByteArray("<?php\n"));
    EXPECT_TRUE(waitUntil([&] { return readBytes(at(QStringLiteral("routes/web.php"))) != "<?php\n"; }, 3000));
    // The typed line lands after the original "<?php\n", and the Return key adds the final
    // newline.
    EXPECT_EQ(readBytes(at(QStringLiteral("routes/web.php"))), QByteArray("<?php\nRoute::get('/', fn () => view('welcome'));\n"));
    EXPECT_EQ(v.statusLabel()->text(), QStringLiteral("Saved routes/web.php."));

    // The file cannot take the text (past the process's file-size limit): the next save fails
    // with the red triangle.
    const QByteArray before = readBytes(at(QStringLiteral("routes/web.php")));
    // saved holds the current file-size limits so they can be restored before the second Done.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The limit is the current file size plus 2 bytes, so appending "// more" (7 bytes) cannot
    // fit. The file is still expected to hold exactly its previous bytes.
    small.rlim_cur = before.size() + 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    typeInEditor(QStringLiteral("// more"));
    // isFailure is the view's own test for whether a status text is a failure.
    EXPECT_TRUE(waitUntil([&] { return CodeIDEView::isFailure(v.statusLabel()->text()); }, 3000));
    EXPECT_TRUE(v.statusLabel()->text().startsWith(QStringLiteral("Could not save file: ")));
    EXPECT_EQ(v.statusIcon()->property("symbol").toString(), QStringLiteral("exclamationmark.triangle"));
    EXPECT_EQ(readBytes(at(QStringLiteral("routes/web.php"))), before);

    // Done keeps the workspace open with the failure; once the file can take it, Done saves and
    // closes.
    click(v.doneButton());
    // A failed save keeps the workspace open: the close callback is not called and the failure
    // text stays.
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(v.statusLabel()->text().startsWith(QStringLiteral("Could not save file: ")));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    click(v.doneButton());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(readBytes(at(QStringLiteral("routes/web.php"))), before + "// more");
}

TEST_F(CodeIDEViewTest, TypingChangesOnlyWhatWasTyped)
{
    // CR LF line ends, a no-break space, a byte-order mark: all kept around the typed text.
    const QByteArray original("\xef\xbb\xbf<?php\r\necho 'a\xc2\xa0" "b';\r\n");
    // The literal above is broken into two pieces before "b" because a hex escape takes every hex
    // digit that follows, and b is one.
    writeFile(at(QStringLiteral("crlf.php")), original);
    CodeIDEView& v = open();
    clickRow(QStringLiteral("crlf.php"));
    ASSERT_NE(v.editor(), nullptr);
    // Encoded back to UTF-8, the editor's text matches the file byte for byte, byte-order mark and
    // CR LF included.
    EXPECT_EQ(v.editor()->text().toUtf8(), original);
    typeInEditor(QString());
    QTest::keyClick(v.editor()->textView(), Qt::Key_End, Qt::ControlModifier);
    typeInEditor(QStringLiteral("x"));
    EXPECT_TRUE(waitUntil([&] { return readBytes(at(QStringLiteral("crlf.php"))) != original; }, 3000));
    // Only the typed "x" is added at the end; nothing else in the file is rewritten.
    EXPECT_EQ(readBytes(at(QStringLiteral("crlf.php"))), original + "x");
}

TEST_F(CodeIDEViewTest, TheLatestSelectionWinsOverAFileStillBeingRead)
{
    // Each line is 39 bytes, so the loop stops at 125642 lines, 4900038 bytes. That is large but
    // below the 5 MB limit the preview message names, so the file still opens.
    QByteArray big;
    while (big.size() < 4900000)
        big += "<?php echo 'one line of a large file';\n";
    writeFile(at(QStringLiteral("big.php")), big);
    writeFile(at(QStringLiteral("small.php")), "<?php echo 'small';\n");
    CodeIDEView& v = open();
    CodeIDEModel& m = v.model();

    // Alone, the large file opens whole; the time it takes here bounds the wait below.
    QElapsedTimer clock;
    clock.start();
    clickRow(QStringLiteral("big.php"));
    // alone covers the click plus the whole read. The wait further down is three times this plus
    // one second, capped at 20 seconds.
    const qint64 alone = clock.elapsed();
    ASSERT_NE(v.editor(), nullptr);
    // The text is ASCII, so its character count equals the byte count.
    EXPECT_EQ(v.editor()->text().size(), big.size());
    EXPECT_EQ(m.statusMessage(), QStringLiteral("big.php opened."));
    // small.php is opened first, so it is already the selection when big.php is tapped.
    clickRow(QStringLiteral("small.php"));

    // The large file, then at once the small one: the small one is shown, and the large one's
    // text, arriving later, is dropped.
    CodeFileTreeRows& rows = v.fileTree()->rows();
    // tap goes straight to the rows model and skips waitForFile, so the big read is still running
    // when small.php is tapped.
    rows.tap(rows.rowOf(at(QStringLiteral("big.php"))));
    EXPECT_TRUE(m.isLoadingFile());
    EXPECT_EQ(m.selectedFile(), QUrl::fromLocalFile(at(QStringLiteral("small.php")))) << "nothing changes before the text arrives";
    rows.tap(rows.rowOf(at(QStringLiteral("small.php"))));
    waitForFile();
    const QUrl small = QUrl::fromLocalFile(at(QStringLiteral("small.php")));
    // The selection, the tree item, the editor's document ID (a path, not a URL), its text and the
    // status must all name small.php together.
    auto showsSmall = [&]() {
        return m.selectedFile() == small && m.selectedTreeItem() == CodeFileItem{small, false}
            && v.editor() && v.editor()->documentID() == at(QStringLiteral("small.php"))
            && v.editor()->text() == QStringLiteral("<?php echo 'small';\n")
            && m.statusMessage() == QStringLiteral("small.php opened.");
    };
    EXPECT_TRUE(showsSmall());
    // The wait is expected to time out. waitUntil returns false only if showsSmall held for the
    // whole period, so a late big result would make it true.
    EXPECT_FALSE(waitUntil([&] { return !showsSmall(); }, int(std::min<qint64>(3 * alone + 1000, 20000))))
        << "a late result replaced the latest selection";
    EXPECT_TRUE(showsSmall());
    EXPECT_EQ(v.editorHeaderPath()->text(), QStringLiteral("small.php"));
}

TEST_F(CodeIDEViewTest, EditsMadeWhileAFileIsReadAreWrittenFirst)
{
    writeFile(at(QStringLiteral("a.php")), "<?php\n");
    writeFile(at(QStringLiteral("b.php")), "<?php // b\n");
    CodeIDEView& v = open();
    clickRow(QStringLiteral("a.php"));
    ASSERT_NE(v.editor(), nullptr);
    CodeFileTreeRows& rows = v.fileTree()->rows();
    // The read of b starts but is not awaited, so the keys below go into a's editor.
    rows.tap(rows.rowOf(at(QStringLiteral("b.php"))));
    // The text of b arrives through the event loop, so these keys reach a first.
    QTest::keyClick(v.editor()->textView(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(v.editor()->textView(), QStringLiteral("echo 1;"));
    waitForFile();
    // a was written with the keys typed before b arrived, appended after its original newline.
    EXPECT_EQ(readBytes(at(QStringLiteral("a.php"))), QByteArray("<?php\necho 1;"));
    ASSERT_NE(v.editor(), nullptr);
    EXPECT_EQ(v.editor()->text(), QStringLiteral("<?php // b\n"));
    EXPECT_EQ(v.model().statusMessage(), QStringLiteral("b.php opened."));
}

TEST_F(CodeIDEViewTest, TheModelAndTheEditorHoldOneTextAndTypingGathersNone)
{
    // One document holds the text: the model's, shown by the editor. A keystroke reads no whole
    // text; the autosave gathers it once to write it.
    QByteArray text;
    // About 200 KB of text, so that gathering the whole text on each keystroke would not go
    // unnoticed.
    while (text.size() < 200000)
        text += "<div class=\"row\"><?php echo $value; ?></div>\n";
    writeFile(at(QStringLiteral("page.php")), text);
    CodeIDEView& v = open();
    clickRow(QStringLiteral("page.php"));
    ASSERT_NE(v.editor(), nullptr);
    CodeEditorTextView* view = v.editor()->textView();
    // The editor's text view and the model hold the same document object.
    ASSERT_EQ(view->editorDocument(), v.model().document());
    // textGatherings counts how often the whole text is collected. One keystroke must leave it
    // unchanged, and only the autosave may raise it.
    const quint64 before = v.model().document()->textGatherings();
    typeInEditor(QStringLiteral("a"));
    EXPECT_EQ(v.model().document()->textGatherings(), before) << "after a keystroke";
    EXPECT_TRUE(waitUntil([&] { return v.model().statusMessage() == QStringLiteral("Saved page.php."); }, 5000));
    EXPECT_EQ(view->editorDocument(), v.model().document());
    // After the save, the file bytes, the model's content and the editor's text all agree.
    EXPECT_EQ(readBytes(at(QStringLiteral("page.php"))), v.model().content().toUtf8());
    EXPECT_EQ(v.model().content(), view->text());
}

TEST_F(CodeIDEViewTest, LongNamesAndPathsDoNotWidenTheWindow)
{
    // A long root name, and a file deep in long folder names.
    site = dir.path() + QStringLiteral("/a-website-folder-with-a-very-long-name-that-goes-on-and-on-for-ever");
    project.root = site;
    QString relative;
    for (int i = 0; i < 6; ++i)
        relative += QStringLiteral("folder-with-a-rather-long-name-%1/").arg(i);
    relative += QStringLiteral("and-a-file-with-a-long-name-as-well.php");
    writeFile(at(relative), "<?php\n");
    CodeIDEView& v = open();
    // The minimum width is measured before the long path is shown, as the baseline for the check
    // below.
    const int before = v.minimumSizeHint().width();
    // Selection goes through the model directly, because the deep rows are not expanded in the
    // tree.
    v.model().selectFile(QUrl::fromLocalFile(at(relative)));
    waitForFile();
    v.model().selectDirectory(QUrl::fromLocalFile(QFileInfo(at(relative)).absolutePath()));
    QApplication::processEvents();
    // Showing the long path in the header and the long folder in the sidebar leaves the minimum
    // width unchanged and within 1060 points. The window also stays 1320 wide.
    EXPECT_EQ(v.minimumSizeHint().width(), before);
    EXPECT_LE(v.minimumSizeHint().width(), Theme::points(1060));
    EXPECT_LE(v.splitter()->widget(0)->width(), Theme::points(380));
    EXPECT_EQ(v.width(), 1320);
}

TEST_F(CodeIDEViewTest, PreviewUnavailableForLargeAndBinaryFiles)
{
    // One byte over maximumFileSize, the smallest file that is refused.
    writeFile(at(QStringLiteral("storage/logs/laravel.log")), QByteArray(CodeIDEModel::maximumFileSize + 1, 'l'));
    CodeIDEView& v = open();
    clickRow(QStringLiteral("storage"));
    clickRow(QStringLiteral("storage/logs"));
    clickRow(QStringLiteral("storage/logs/laravel.log"));
    EXPECT_EQ(shownPanelTitle(), QStringLiteral("Preview unavailable"));
    EXPECT_EQ(v.panelIcon()->property("symbol").toString(), QStringLiteral("doc.badge.ellipsis"));
    EXPECT_EQ(v.panelDescription()->text(), QStringLiteral("File is larger than 5 MB and was not opened."));
    EXPECT_EQ(v.editorHeaderPath()->text(), QStringLiteral("storage/logs/laravel.log"));
    EXPECT_EQ(v.editorHeaderIcon()->property("symbol").toString(), QStringLiteral("doc.text"));
    // With no editor, the auto-save label is hidden. The status keeps the success symbol because a
    // refused preview is not a failure.
    EXPECT_FALSE(v.autoSaveLabel()->isVisible());
    EXPECT_EQ(v.statusIcon()->property("symbol").toString(), QStringLiteral("checkmark.circle"));
    EXPECT_EQ(v.editor(), nullptr);
    QApplication::processEvents();
    // grab renders the window, and save returns false if the image cannot be written.
    EXPECT_TRUE(v.grab().save(screenshotDir() + QStringLiteral("/code-workspace-preview-unavailable.png")));

    clickRow(QStringLiteral("public"));
    // The favicon bytes are not valid UTF-8 text, so the binary message is shown instead of an
    // editor.
    clickRow(QStringLiteral("public/favicon.png"));
    EXPECT_EQ(v.panelDescription()->text(), QStringLiteral("Binary or non-UTF-8 files cannot be edited."));
    // The description follows the status line.
    clickRow(QStringLiteral("public"));
    // Choosing a folder replaces the description with the folder's target message.
    EXPECT_EQ(v.panelDescription()->text(), QStringLiteral("New items will be created in public."));
}

TEST_F(CodeIDEViewTest, DeleteAsksFirstAndClearsTheEditorOfADeletedFolder)
{
    CodeIDEView& v = open();
    clickRow(QStringLiteral("app"));
    clickRow(QStringLiteral("app/Http"));
    clickRow(QStringLiteral("app/Http/Kernel.php"));
    ASSERT_NE(v.editor(), nullptr);
    // Choosing the folder after opening Kernel.php makes the folder the delete candidate while a
    // file inside it is open.
    clickRow(QStringLiteral("app/Http"));

    click(v.deleteButton());
    QDialog* confirmation = v.deleteConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->windowTitle(), QStringLiteral("Delete Folder?"));
    EXPECT_EQ(confirmation->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Delete Folder?"));
    EXPECT_EQ(confirmation->findChild<QLabel*>(QStringLiteral("message"))->text(),
              QStringLiteral("Delete \u201capp/Http\u201d? This action cannot be undone."));
    // Cancel keeps everything.
    QPushButton* cancel = nullptr;
    QPushButton* remove = nullptr;
    // Every button not titled Cancel is taken as the delete button, and the text check below
    // confirms it. The conditional expression yields a reference to one of the two pointers, and
    // that pointer is assigned.
    for (QPushButton* b : confirmation->findChildren<QPushButton*>())
        (b->text() == QStringLiteral("Cancel") ? cancel : remove) = b;
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), QStringLiteral("Delete"));
    click(cancel);
    // Cancelling clears the candidate and leaves the folder on disk.
    EXPECT_FALSE(v.deleteCandidate().has_value());
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("app/Http"))).isDir());

    click(v.deleteButton());
    confirmation = v.deleteConfirmation();
    ASSERT_NE(confirmation, nullptr);
    for (QPushButton* b : confirmation->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Delete"))
            click(b);
    EXPECT_FALSE(v.deleteCandidate().has_value());
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("app/Http"))));
    EXPECT_EQ(v.statusLabel()->text(), QStringLiteral("Folder Http deleted."));
    // The open file was inside the deleted folder, so the editor is replaced by the placeholder
    // panel. With nothing chosen, Delete is disabled again.
    EXPECT_EQ(shownPanelTitle(), QStringLiteral("Select a source file"));
    EXPECT_FALSE(v.deleteButton()->isEnabled());

    // A file's confirmation.
    clickRow(QStringLiteral("README.md"));
    click(v.deleteButton());
    ASSERT_NE(v.deleteConfirmation(), nullptr);
    EXPECT_EQ(v.deleteConfirmation()->windowTitle(), QStringLiteral("Delete File?"));
    EXPECT_EQ(v.deleteConfirmation()->findChild<QLabel*>(QStringLiteral("message"))->text(),
              QStringLiteral("Delete \u201cREADME.md\u201d? This action cannot be undone."));
    // Escape rejects the dialog like Cancel does, and does not reach the workspace's Done.
    QTest::keyClick(v.deleteConfirmation(), Qt::Key_Escape);
    EXPECT_FALSE(v.deleteCandidate().has_value());
    EXPECT_TRUE(QFileInfo::exists(at(QStringLiteral("README.md"))));
    EXPECT_EQ(closes, 0); // Escape in the confirmation is not Done
}

TEST_F(CodeIDEViewTest, FinderRevealsTheRoot)
{
    QStringList revealed;
    // With a handler set, reveal calls it with the path instead of reaching a file manager.
    FileManagerReveal::setHandler([&revealed](const QString& path) { revealed << path; });
    CodeIDEView& v = open();
    click(v.finderButton());
    // The revealed path is the site folder, not project.root.
    EXPECT_EQ(revealed, QStringList{site});
}

TEST_F(CodeIDEViewTest, FinderWithoutAFileManagerSaysWhy)
{
    // Removes the desktop handlers for this test. The message below names the missing session bus
    // and then the default handler's failure.
    TestEnvironment::NoDesktopHandlers nothing;
    CodeIDEView& v = open();
    click(v.finderButton());
    const QString start = QStringLiteral("Could not show %1 in a file manager: no file manager answered (there is no session bus), "
                                         "and opening it with the default handler failed: ")
                              .arg(site);
    // The fallback runs an external program, hence the 20-second bound. The status is printed if
    // it never matches.
    ASSERT_TRUE(waitUntil([&] { return v.model().statusMessage().startsWith(start); }, 20000)) << v.model().statusMessage().toStdString();
    EXPECT_TRUE(v.model().statusMessage().endsWith(QStringLiteral("(xdg-open exit status 3)."))) << v.model().statusMessage().toStdString();
}

TEST_F(CodeIDEViewTest, RevealFallsBackToOpeningTheFolder)
{
    // No bus to answer: the folder is opened instead.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(QStringLiteral("unix:path=") + dir.path() + QStringLiteral("/no-bus")));
    QList<QUrl> opened;
    std::optional<bool> shown;
    // Records each URL handed to the opener and returns no value. failures stays empty in the
    // second part, which counts as success.
    const FileManagerReveal::Opener record = [&opened](const QUrl& url, const UrlOpener::Failed&) -> std::optional<QString> {
        opened << url;
        return std::nullopt;
    };
    QStringList failures;
    const FileManagerReveal::Failed failed = [&failures](const QString& reason) { failures << reason; };
    // revealWith takes the dbus-send program, the item, the opener, a failure callback and a
    // callback told whether a file manager showed the item.
    FileManagerReveal::revealWith(QStringLiteral("/usr/bin/dbus-send"), site, record, failed, [&shown](bool s) { shown = s; });
    EXPECT_TRUE(waitUntil([&] { return shown.has_value(); }, 10000));
    // No bus answered, so shown is false and the folder itself went to the opener.
    EXPECT_EQ(shown, false);
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(site)});

    // A file manager that answers: nothing else is opened; the item goes as a file URL.
    const QString fake = dir.path() + QStringLiteral("/dbus-send");
    writeFile(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    opened.clear();
    shown.reset();
    // A name with a comma and a space. dbus-send separates array elements with commas, so "a, b"
    // must arrive percent-encoded as "a%2C%20b".
    const QString odd = site + QStringLiteral("/a, b");
    QDir().mkpath(odd);
    FileManagerReveal::revealWith(fake, odd, record, failed, [&shown](bool s) { shown = s; });
    EXPECT_TRUE(waitUntil([&] { return shown.has_value(); }, 10000));
    EXPECT_EQ(shown, true);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(failures.isEmpty());
    const QString args = QString::fromUtf8(readBytes(fake + QStringLiteral(".args")));
    EXPECT_TRUE(args.contains(QStringLiteral("org.freedesktop.FileManager1.ShowItems"))) << args.toStdString();
    // The site part of the path is fully encoded the same way, so the whole file URL must match on
    // one line.
    EXPECT_TRUE(args.contains(QStringLiteral("array:string:file://") + QString::fromUtf8(QUrl::fromLocalFile(site).path(QUrl::FullyEncoded).toUtf8())
                              + QStringLiteral("/a%2C%20b\n")))
        << args.toStdString();
}

TEST_F(CodeIDEViewTest, ANewItemAppearsInPlaceWithTheOpenFoldersStillOpen)
{
    CodeIDEView& v = open();
    clickRow(QStringLiteral("app"));
    clickRow(QStringLiteral("app/Http"));
    clickRow(QStringLiteral("resources"));
    clickRow(QStringLiteral("resources/views"));
    CodeFileTreeRows& rows = v.fileTree()->rows();
    // The spies count model resets and row insertions. The test ends by expecting no resets and at
    // least four insertions.
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    // Creates an item through the sheet and waits for it to close and for any file read. A fatal
    // assertion here returns only from the lambda.
    auto create = [&](QPushButton* button, const QString& name) {
        click(button);
        ASSERT_NE(v.newItemSheet(), nullptr);
        QTest::keyClicks(v.newItemSheet()->nameField(), name);
        QTest::keyClick(v.newItemSheet()->nameField(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return v.newItemSheet() == nullptr; }));
        waitForFile();
    };
    auto expectOpenFolders = [&](const char* when) {
        for (const char* folder : {"app", "app/Http", "resources", "resources/views"})
            EXPECT_TRUE(node(QString::fromUtf8(folder))->isExpanded()) << when << ": " << folder;
    };
    auto expectCurrent = [&](const QString& relative) {
        const int row = rows.rowOf(at(relative));
        ASSERT_GE(row, 0) << relative.toStdString();
        EXPECT_EQ(v.fileTree()->currentIndex().row(), row) << relative.toStdString();
        // The current index must be the new row, and the row must be scrolled into the visible
        // viewport.
        EXPECT_TRUE(v.fileTree()->viewport()->rect().intersects(v.fileTree()->rowRect(at(relative)))) << "scrolled into view";
    };

    // A file in an open folder, between its neighbours in the listing's order.
    v.model().selectDirectory(QUrl::fromLocalFile(at(QStringLiteral("app/Http"))));
    create(v.newFileButton(), QStringLiteral("Middleware.php"));
    expectOpenFolders("after a new file");
    // Http holds the folder Controllers and the file Kernel.php, so Middleware.php sorts directly
    // after Kernel.php, at depth 2.
    EXPECT_EQ(rows.rowOf(at(QStringLiteral("app/Http/Middleware.php"))), rows.rowOf(at(QStringLiteral("app/Http/Kernel.php"))) + 1);
    EXPECT_EQ(node(QStringLiteral("app/Http/Middleware.php"))->depth(), 2);
    expectCurrent(QStringLiteral("app/Http/Middleware.php"));
    EXPECT_TRUE(node(QStringLiteral("app/Http/Middleware.php"))->isSelected()) << "open, so highlighted";
    EXPECT_EQ(v.model().statusMessage(), QStringLiteral("app/Http/Middleware.php opened."));

    // A folder: listed among the folders, chosen in the tree, the target for new items unchanged.
    create(v.newFolderButton(), QStringLiteral("Requests"));
    expectOpenFolders("after a new folder");
    // A folder goes among the folders: Requests sorts after Controllers and before Kernel.php.
    EXPECT_EQ(rows.rowOf(at(QStringLiteral("app/Http/Requests"))), rows.rowOf(at(QStringLiteral("app/Http/Controllers"))) + 1);
    expectCurrent(QStringLiteral("app/Http/Requests"));
    EXPECT_EQ(v.model().selectedTreeItem(), (CodeFileItem{QUrl::fromLocalFile(at(QStringLiteral("app/Http/Requests"))), true}));
    EXPECT_TRUE(v.deleteButton()->isEnabled());
    // The new folder becomes the tree selection and can be deleted, but the target for new items
    // stays app/Http.
    EXPECT_EQ(v.sidebarLocation()->text(), QStringLiteral("app/Http"));

    // In the root, and in a folder the user closed again, which opens to show it.
    v.model().selectDirectory(v.model().rootURL());
    create(v.newFileButton(), QStringLiteral("artisan.bak"));
    expectOpenFolders("after a new file in the root");
    // At the root, "artisan.bak" sorts directly after "artisan".
    EXPECT_EQ(rows.rowOf(at(QStringLiteral("artisan.bak"))), rows.rowOf(at(QStringLiteral("artisan"))) + 1);
    expectCurrent(QStringLiteral("artisan.bak"));
    // resources/views was expanded, so this click collapses it while making it the target.
    clickRow(QStringLiteral("resources/views")); // the target again, and closed
    ASSERT_FALSE(node(QStringLiteral("resources/views"))->isExpanded());
    create(v.newFileButton(), QStringLiteral("about.blade.php"));
    // Creating into a collapsed target expands it to show the new file.
    EXPECT_TRUE(node(QStringLiteral("resources/views"))->isExpanded());
    expectCurrent(QStringLiteral("resources/views/about.blade.php"));

    EXPECT_EQ(resets.count(), 0) << "the tree was not built again";
    EXPECT_GE(inserted.count(), 4);
    // Still 1 after four creations, matching the zero resets: each item was inserted into the
    // existing rows.
    EXPECT_EQ(v.model().treeRevision(), 1);
}

TEST_F(CodeIDEViewTest, AFileChangedFromAShellIsTakenInOrNeverWrittenOver)
{
    CodeIDEView& v = open();
    clickRow(QStringLiteral("routes"));
    clickRow(QStringLiteral("routes/web.php"));
    ASSERT_NE(v.editor(), nullptr);
    // The text goes in as a positional argument, with "sh" filling $0, and printf '%s' writes it
    // as is. No newline is added and the shell does not interpret the text.
    auto shell = [&](const QByteArray& text) {
        QProcess sh;
        sh.setWorkingDirectory(at(QStringLiteral("routes")));
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" > web.php"),
                                             QStringLiteral("sh"), QString::fromUtf8(text)});
        ASSERT_TRUE(sh.waitForFinished(30000));
        ASSERT_EQ(sh.exitCode(), 0);
    };

    // No unsaved edit: the new text is shown; the key typed next goes into it and is saved with it.
    shell("<?php\n// from git\n");
    // With no unsaved edit, the disk text replaces the editor's, waited for up to 10 seconds.
    ASSERT_TRUE(waitUntil([&] { return v.editor()->text() == QStringLiteral("<?php\n// from git\n"); }, 10000));
    EXPECT_EQ(v.statusLabel()->text(), QStringLiteral("routes/web.php changed on disk and was reloaded."));
    typeInEditor(QString());
    QTest::keyClick(v.editor()->textView(), Qt::Key_End, Qt::ControlModifier);
    typeInEditor(QStringLiteral("x"));
    EXPECT_TRUE(waitUntil([&] { return v.statusLabel()->text() == QStringLiteral("Saved routes/web.php."); }, 5000));
    // The x typed after the reload was saved on top of the reloaded text.
    EXPECT_EQ(readBytes(at(QStringLiteral("routes/web.php"))), QByteArray("<?php\n// from git\nx"));

    // Unsaved edits: the prompt; the file keeps the other program's text.
    typeInEditor(QStringLiteral("y"));
    shell("<?php\n// formatted\n");
    ASSERT_TRUE(waitUntil([&] { return v.diskChangeBar()->isVisible(); }, 10000));
    EXPECT_EQ(v.editor()->text(), QStringLiteral("<?php\n// from git\nxy"));
    // The change prompt is not a failure, so the status symbol stays the checkmark.
    EXPECT_EQ(v.statusIcon()->property("symbol").toString(), QStringLiteral("checkmark.circle"));
    // While the prompt is up, typing schedules no save, so the other program's text stays on disk.
    typeInEditor(QStringLiteral("z"));
    EXPECT_FALSE(v.model().isSavePending());
    EXPECT_EQ(readBytes(at(QStringLiteral("routes/web.php"))), QByteArray("<?php\n// formatted\n"));
    QApplication::processEvents();
    EXPECT_TRUE(v.grab().save(screenshotDir() + QStringLiteral("/code-workspace-changed-on-disk.png")));
    // Keeping the editor's text writes it over the disk version, including the y and z typed
    // during the prompt.
    click(v.keepTextButton());
    EXPECT_FALSE(v.diskChangeBar()->isVisible());
    EXPECT_EQ(readBytes(at(QStringLiteral("routes/web.php"))), QByteArray("<?php\n// from git\nxyz"));

    // Deleted on disk: said once, with the bar's choices, and not made again by the next keystroke.
    ASSERT_TRUE(QFile::remove(at(QStringLiteral("routes/web.php"))));
    ASSERT_TRUE(waitUntil([&] { return v.statusLabel()->text() == QStringLiteral("routes/web.php was deleted on disk."); }, 10000));
    EXPECT_TRUE(v.diskChangeBar()->isVisible());
    // After the deletion a keystroke schedules no save, so the file is not made again and the
    // status line is kept.
    typeInEditor(QStringLiteral("!"));
    EXPECT_FALSE(v.model().isSavePending());
    EXPECT_EQ(v.statusLabel()->text(), QStringLiteral("routes/web.php was deleted on disk."));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("routes/web.php"))));
}

TEST_F(CodeIDEViewTest, LaravelScreenshot)
{
    CodeIDEView& v = open();
    clickRow(QStringLiteral("app"));
    clickRow(QStringLiteral("app/Http"));
    clickRow(QStringLiteral("resources"));
    // resources is expanded too, so the screenshot shows two open folders with Kernel.php in the
    // editor.
    clickRow(QStringLiteral("app/Http/Kernel.php"));
    ASSERT_NE(v.editor(), nullptr);
    // The editor shows the file byte for byte as written.
    EXPECT_EQ(v.model().content().toUtf8(), kKernel);
    QApplication::processEvents();
    EXPECT_TRUE(v.grab().save(screenshotDir() + QStringLiteral("/code-workspace-laravel.png")));
}

// ---- In the application window ------------------------------------------------------------------

namespace {

// Runs the workspace inside the full application window. The config holds only this fixture's
// project, so the projects page has exactly one card.
class CodeIDEInWindowTest : public CodeIDEViewTest {
protected:
    void SetUp() override
    {
        CodeIDEViewTest::SetUp();
        SablewickhavenApp::prepare(*qApp);
        // The platform is made under an "app" folder in the same temporary directory, beside the
        // site.
        t = TestEnvironment::makePlatform(dir.path() + QStringLiteral("/app"));
        window = std::make_unique<ContentView>(t.platform);
        // The window's termination handler is replaced with one that does nothing.
        window->setTerminationHandler([]() {});
        window->model().modifyConfig([this](AppConfig& c) { c.projects = {project}; });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The projects section makes page() a ProjectsPage, which openFromProjectCard needs.
        window->setSection(AppSection::projects);
    }

    void TearDown() override
    {
        // The window and the workspace it holds go before the base TearDown clears the reveal
        // handler.
        window.reset();
        CodeIDEViewTest::TearDown();
    }

    CodeIDEView* openFromProjectCard()
    {
        // Returns null when the page is not a ProjectsPage or has no rows. Otherwise it clicks the
        // first card's code IDE button and returns the window's workspace.
        auto* page = qobject_cast<ProjectsPage*>(window->page());
        EXPECT_NE(page, nullptr);
        if (!page || page->rows().isEmpty())
            return nullptr;
        QTest::mouseClick(page->rows().first()->codeIDEButton(), Qt::LeftButton);
        return qobject_cast<CodeIDEView*>(window->codeWorkspace());
    }

    // Opens web.php in the window's workspace and types without waiting for the autosave.
    CodeIDEView* openAndType(const QString& text)
    {
        CodeIDEView* workspace = openFromProjectCard();
        if (!workspace)
            return nullptr;
        view.reset(); // the fixture's own view is not used here
        CodeFileTreeRows& rows = workspace->fileTree()->rows();
        // Taps the rows model directly: the first tap expands routes so that web.php has a row,
        // and the second opens it.
        rows.tap(rows.rowOf(at(QStringLiteral("routes"))));
        rows.tap(rows.rowOf(at(QStringLiteral("routes/web.php"))));
        EXPECT_TRUE(QTest::qWaitFor([workspace]() { return !workspace->model().isLoadingFile(); }, 10000));
        CodeTextEditor* editor = workspace->editor();
        EXPECT_NE(editor, nullptr);
        if (!editor)
            return nullptr;
        QWidget* target = editor->textView();
        target->setFocus();
        // Ctrl+End and the typed text are sent with no wait afterwards, so the autosave is still
        // pending when the caller acts.
        QTest::keyClick(target, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(target, text);
        return workspace;
    }

    TestEnvironment::TestPlatform t;
    std::unique_ptr<ContentView> window;
};

} // namespace

TEST_F(CodeIDEInWindowTest, CodeIDEOnAProjectCardOpensTheWorkspaceAndDoneReturns)
{
    CodeIDEView* workspace = openFromProjectCard();
    ASSERT_NE(workspace, nullptr);
    ASSERT_TRUE(window->codeIDEProject().has_value());
    EXPECT_EQ(window->codeIDEProject()->id, QStringLiteral("shop"));
    EXPECT_TRUE(workspace->isVisible());
    EXPECT_FALSE(window->sidebar()->isVisible());
    EXPECT_EQ(workspace->model().rootURL().toLocalFile(), site);

    // The QPointer becomes null once the workspace is deleted. The deletion comes later than the
    // Escape, hence the wait.
    QPointer<CodeIDEView> guard = workspace;
    // Escape sent to the Done button closes the workspace. The window returns to the projects
    // section and shows its sidebar again.
    QTest::keyClick(workspace->doneButton(), Qt::Key_Escape);
    EXPECT_FALSE(window->codeIDEProject().has_value());
    EXPECT_EQ(window->section(), AppSection::projects);
    EXPECT_TRUE(window->sidebar()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
}

TEST_F(CodeIDEInWindowTest, DoneAndEscapeSaveBeforeClosing)
{
    // One pass clicks Done and the other presses Escape, each in a freshly opened workspace with
    // its own text.
    for (bool escape : {false, true}) {
        const QString text = escape ? QStringLiteral("// escape") : QStringLiteral("// done");
        CodeIDEView* workspace = openAndType(text);
        ASSERT_NE(workspace, nullptr);
        // A save is still pending, so the text can only reach the file by closing the workspace.
        ASSERT_TRUE(workspace->model().isSavePending());
        if (escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            QTest::mouseClick(workspace->doneButton(), Qt::LeftButton);
        EXPECT_FALSE(window->codeIDEProject().has_value());
        // endsWith is used because the first pass already appended "// done" before the second
        // adds "// escape".
        EXPECT_TRUE(readBytes(at(QStringLiteral("routes/web.php"))).endsWith(text.toUtf8())) << escape;
        EXPECT_TRUE(window->sidebar()->isVisible());
    }
}

TEST_F(CodeIDEInWindowTest, QuittingTheApplicationSavesUnsavedText)
{
    CodeIDEView* workspace = openAndType(QStringLiteral("// typed just before quitting"));
    ASSERT_NE(workspace, nullptr);
    ASSERT_TRUE(workspace->model().isSavePending());
    // Drops any Quit events already queued, so exec runs until the quit posted below.
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    // The quit is posted from inside the event loop that exec starts, so it arrives only once exec
    // is running.
    QTimer::singleShot(0, qApp, []() { QCoreApplication::quit(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If quitting hangs, the watchdog ends exec with 99 after 10 seconds, which fails the check
    // against 0.
    QObject::connect(&watchdog, &QTimer::timeout, []() { QCoreApplication::exit(99); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    // The text typed just before quitting was written while the application shut down.
    EXPECT_TRUE(readBytes(at(QStringLiteral("routes/web.php"))).endsWith("// typed just before quitting"));
}
