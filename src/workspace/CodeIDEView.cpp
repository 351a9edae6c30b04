/*
 * The window of one project's code workspace: a toolbar, a sidebar holding the file tree, an
 * editor pane with a bar for disk changes, and a status bar, all driven by a CodeIDEModel that the
 * view owns. The constructor builds the sections, then wires the model's signals to the update
 * methods, so state flows from the model through a signal into a refresh of the view, while
 * buttons call model methods back. The new-item sheet and the delete confirmation are tracked by
 * m_newItemType and m_deleteCandidate, and Escape is disabled while either exists. Done, hiding,
 * destruction, application quit and an event filter all go through saveNow() or
 * saveBeforeClosing(); a close or quit key is stopped while neither works.
 */
#include "workspace/CodeIDEView.h"

#include "app/AppLogo.h"
#include "app/ElidedLabel.h"
#include "app/PageRegistry.h"
#include "app/SymbolIcons.h"
#include "app/Theme.h"
#include "workspace/CodeFileTree.h"
#include "workspace/CodeIDEModel.h"
#include "workspace/CodeTextEditor.h"
#include "workspace/FileKindSymbol.h"
#include "workspace/NewCodeItemSheet.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Registers the factory while the file's static data is initialised; the stored bool is not read
// anywhere here, and storing it is what makes the call run.
const bool registered = PageRegistry::setCodeIDEView([](const Project& project, std::function<void()> onClose) -> QWidget* {
    return new CodeIDEView(project, std::move(onClose));
});

// Plain text format makes a file name or status message that contains markup characters show
// literally instead of being read as rich text.
QLabel* plainLabel(const QString& text = QString())
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A one-pixel line drawn in window text at 14% opacity. A vertical line gets a fixed height only
// when `length` is positive, so the default -1 leaves its height to the layout.
QFrame* divider(Qt::Orientation orientation, int length = -1)
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::NoFrame);
    if (orientation == Qt::Vertical) {
        line->setFixedWidth(1);
        if (length > 0)
            line->setFixedHeight(length);
    } else {
        line->setFixedHeight(1);
    }
    Theme::setBackground(line, Theme::withOpacity(QApplication::palette().color(QPalette::WindowText), 0.14));
    return line;
}

QFont caption2Font()
{
    QFont font = Theme::font(Theme::TextStyle::caption);
    // The caption font made one pixel smaller, with 9 px as the floor: 11 px gives 10, and 9 gives
    // 9. A font sized in points reports a pixelSize() of -1, which also gives 9.
    font.setPixelSize(std::max(9, font.pixelSize() - 1));
    return font;
}

QColor tertiary()
{
    // Window text at 40% opacity, one step fainter than Theme::secondary() as it is used here.
    return Theme::withOpacity(QApplication::palette().color(QPalette::WindowText), 0.4);
}

void setSymbol(QLabel* label, const QString& name, const QColor& color, int side)
{
    label->setFixedSize(side, side);
    // The pixmap is drawn at the label's device pixel ratio, which keeps it sharp on high-density
    // screens. The name is also stored as the "symbol" property, so the symbol shown can be read
    // back without looking at the pixmap.
    label->setPixmap(SymbolIcons::drawn(name, color).pixmap(QSize(side, side), label->devicePixelRatioF()));
    label->setProperty("symbol", name);
}

QPushButton* symbolButton(const QString& symbol, const QString& title)
{
    auto* button = new QPushButton(SymbolIcons::icon(symbol), title);
    button->setProperty("symbol", symbol);
    button->setAccessibleName(title);
    // Auto-default is off, so the button never becomes the default button of a dialog it lands in
    // and never takes Enter.
    button->setAutoDefault(false);
    return button;
}

QString extensionOf(const std::optional<QUrl>& file)
{
    // Only the text after the last dot of the file name: "app.min.js" gives "js". With no file
    // selected, or a name without a dot, the result is empty.
    return file ? QFileInfo(file->toLocalFile()).suffix() : QString();
}

// The delete confirmation: title, message, Cancel and a destructive Delete (accept()).
QDialog* makeConfirmation(const QString& title, const QString& message, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setObjectName(QStringLiteral("deleteConfirmation"));
    auto* layout = new QVBoxLayout(dialog);
    const int padding = Theme::points(20);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(Theme::points(10));
    auto* heading = plainLabel(title);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(Theme::font(Theme::TextStyle::headline));
    layout->addWidget(heading);
    auto* text = plainLabel(message);
    text->setObjectName(QStringLiteral("message"));
    text->setWordWrap(true);
    text->setMinimumWidth(Theme::points(300));
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    auto* remove = new QPushButton(QStringLiteral("Delete"));
    remove->setObjectName(QStringLiteral("destructive"));
    Theme::setForeground(remove, Theme::red());
    for (QPushButton* button : {cancel, remove}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    // Both buttons end in QDialog::finished, as does closing the dialog (a reject).
    // setDeleteCandidate's handler reads that result.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

} // namespace

CodeIDEView::CodeIDEView(const Project& project, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_model(std::make_unique<CodeIDEModel>(project))
    , m_onClose(std::move(onClose))
{
    // The project id in the object name makes each project's view distinct when widgets are looked
    // up by name.
    setObjectName(QStringLiteral("codeIDE-") + project.id);
    setMinimumSize(Theme::points(1060), Theme::points(700));
    Theme::setBackground(this, Theme::windowBackground());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The model already exists at this point, built in the member initialiser, because every build
    // method reads from it: the project name, the root URL, and the tree's model.
    layout->addWidget(buildToolbar());
    layout->addWidget(divider(Qt::Horizontal));
    m_splitter = new QSplitter(Qt::Horizontal);
    // Children cannot collapse. Combined with the sidebar's minimum of 240 points and the editor's
    // minimum of 620, neither pane can be dragged out of sight. Only the editor pane takes extra
    // width.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_splitter->addWidget(buildSidebar());
    m_splitter->addWidget(buildEditorPane());
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({Theme::points(290), Theme::points(1030)});
    layout->addWidget(m_splitter, 1);
    layout->addWidget(divider(Qt::Horizontal));
    layout->addWidget(buildStatusBar());

    // WidgetWithChildrenShortcut makes Escape trigger Done only while the keyboard focus is inside
    // this view.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_escape, &QShortcut::activated, this, &CodeIDEView::done);
    // While a sheet or the confirmation is open, Escape is theirs.
    auto escapeFollowsDialogs = [this]() { m_escape->setEnabled(!m_newItemType && !m_deleteCandidate); };
    connect(this, &CodeIDEView::newItemTypeChanged, this, escapeFollowsDialogs);
    connect(this, &CodeIDEView::deleteCandidateChanged, this, escapeFollowsDialogs);

    CodeIDEModel& model = *m_model;
    connect(&model, &CodeIDEModel::selectedTreeItemChanged, this, &CodeIDEView::updateToolbar);
    connect(&model, &CodeIDEModel::treeRevisionChanged, this, &CodeIDEView::updateToolbar);
    connect(&model, &CodeIDEModel::selectedDirectoryChanged, this, &CodeIDEView::updateSidebarHeader);
    connect(&model, &CodeIDEModel::selectedFileChanged, this, &CodeIDEView::updateEditor);
    connect(&model, &CodeIDEModel::isEditableChanged, this, &CodeIDEView::updateEditor);
    // While a file is selected but cannot be edited, the empty-state panel shows the status
    // message. Updating it on every status change keeps a refusal's reason current there too.
    connect(&model, &CodeIDEModel::statusMessageChanged, this, [this]() {
        updateStatusBar();
        if (m_model->selectedFile() && !m_model->isEditable())
            m_panelDescription->setText(m_model->statusMessage());
    });
    connect(&model, &CodeIDEModel::selectedFileChanged, this, &CodeIDEView::updateStatusBar);
    // pushContentToEditor() also calls contentChanged(), so every change of the text passes
    // through the model's autosave scheduling.
    connect(&model, &CodeIDEModel::contentTextChanged, this, &CodeIDEView::pushContentToEditor);
    connect(&model, &CodeIDEModel::diskConflictChanged, this, &CodeIDEView::updateDiskChangeBar);
    connect(&model, &CodeIDEModel::deletedOnDiskChanged, this, &CodeIDEView::updateDiskChangeBar);
    // Quitting with unsaved text writes it, or keeps it in Save copies. The quit keys and closing
    // the window are stopped while even that fails (see eventFilter); quitting otherwise (a
    // signal) cannot be.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this]() { m_model->saveBeforeClosing(); });
    // An application-wide filter receives key presses for every widget, so a quit key pressed
    // anywhere reaches eventFilter(). Close events count only for the window recorded in
    // showEvent().
    qApp->installEventFilter(this);
    // From the tree, Tab reaches the prompt before the editor.
    setTabOrder(m_tree, m_keepText);
    setTabOrder(m_keepText, m_takeFile);

    // The view starts in step with the model, since the model's signals fire only on later
    // changes.
    updateToolbar();
    updateSidebarHeader();
    updateEditor();
    updateStatusBar();
}

CodeIDEView::~CodeIDEView()
{
    // C++ destroys members, m_model among them, before QWidget's destructor deletes the child
    // widgets. So the tree and the editor would otherwise outlive the model they read. Deleting
    // the splitter removes both of them first. data() is null for a sheet or dialog that is
    // already gone, and deleting null does nothing.
    m_model->saveBeforeClosing();
    // The sheets and the editor observe the model: they go first.
    delete m_sheet.data();
    delete m_confirmation.data();
    delete m_splitter;
}

// ---- Sections ---------------------------------------------------------------------------------

QWidget* CodeIDEView::buildToolbar()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("toolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(Theme::points(14), Theme::points(10), Theme::points(14), Theme::points(10));
    row->setSpacing(Theme::points(10));

    row->addWidget(new AppLogo(28));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(Theme::points(1));
    auto* title = plainLabel(QStringLiteral("Code IDE"));
    Theme::setTextStyle(title, Theme::TextStyle::headline, QFont::DemiBold);
    titles->addWidget(title);
    m_projectName = plainLabel(m_model->project().name);
    Theme::setTextStyle(m_projectName, Theme::TextStyle::caption);
    Theme::setForeground(m_projectName, Theme::secondary());
    titles->addWidget(m_projectName);
    row->addLayout(titles);
    row->addWidget(divider(Qt::Vertical, Theme::points(24)));

    m_newFile = symbolButton(QStringLiteral("doc.badge.plus"), QStringLiteral("New File"));
    m_newFolder = symbolButton(QStringLiteral("folder.badge.plus"), QStringLiteral("New Folder"));
    m_refresh = symbolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"));
    m_delete = symbolButton(QStringLiteral("trash"), QStringLiteral("Delete"));
    m_finder = symbolButton(QStringLiteral("folder"), QStringLiteral("Finder"));
    m_finder->setToolTip(QStringLiteral("Show the project folder in the file manager"));
    Theme::setForeground(m_delete, Theme::red());
    for (QPushButton* button : {m_newFile, m_newFolder, m_refresh, m_delete, m_finder})
        row->addWidget(button);
    row->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"));
    m_done->setAutoDefault(false);
    m_done->setToolTip(QStringLiteral("Save and close (Esc)"));
    row->addWidget(m_done);

    connect(m_newFile, &QPushButton::clicked, this, [this]() { setNewItemType(CodeItemType::file); });
    connect(m_newFolder, &QPushButton::clicked, this, [this]() { setNewItemType(CodeItemType::folder); });
    connect(m_refresh, &QPushButton::clicked, this, [this]() { m_model->refreshTree(); });
    // Opens the confirmation for the item selected in the tree; updateToolbar() enables the button
    // only when canDelete() allows that item.
    connect(m_delete, &QPushButton::clicked, this, [this]() { setDeleteCandidate(m_model->selectedTreeItem()); });
    connect(m_finder, &QPushButton::clicked, this, [this]() { m_model->revealInFileManager(); });
    connect(m_done, &QPushButton::clicked, this, &CodeIDEView::done);
    return bar;
}

QWidget* CodeIDEView::buildSidebar()
{
    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("fileSidebar"));
    Theme::setBackground(sidebar, Theme::controlBackground());
    sidebar->setMinimumWidth(Theme::points(240));
    sidebar->setMaximumWidth(Theme::points(380));
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(Theme::points(12), Theme::points(9), Theme::points(12), Theme::points(9));
    // The root folder's own name in capitals. It is set once here and is not refreshed later.
    m_sidebarTitle = plainLabel(QFileInfo(m_model->rootURL().toLocalFile()).fileName().toUpper());
    m_sidebarTitle->setFont(Theme::font(Theme::TextStyle::caption, QFont::Bold));
    Theme::setForeground(m_sidebarTitle, Theme::secondary());
    header->addWidget(m_sidebarTitle);
    header->addStretch(1);
    m_sidebarLocation = new ElidedLabel;
    m_sidebarLocation->setFont(caption2Font());
    Theme::setForeground(m_sidebarLocation, tertiary());
    header->addWidget(m_sidebarLocation, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(divider(Qt::Horizontal));

    // The tree gets the model by reference and reads and selects through it directly.
    m_tree = new CodeFileTree(*m_model);
    column->addWidget(m_tree, 1);
    return sidebar;
}

QWidget* CodeIDEView::buildEditorPane()
{
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("editorPane"));
    pane->setMinimumWidth(Theme::points(620));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("editorHeader"));
    header->setFixedHeight(Theme::points(40));
    Theme::setBackground(header, Theme::withOpacity(Theme::controlBackground(), 0.55));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(Theme::points(14), 0, Theme::points(14), 0);
    row->setSpacing(Theme::points(6));
    m_headerIcon = new QLabel;
    row->addWidget(m_headerIcon);
    m_headerPath = new ElidedLabel;
    m_headerPath->setFont(Theme::monospacedFont(Theme::TextStyle::callout));
    row->addWidget(m_headerPath, 1);
    m_autoSave = plainLabel(QStringLiteral("Auto Save"));
    Theme::setTextStyle(m_autoSave, Theme::TextStyle::caption);
    Theme::setForeground(m_autoSave, Theme::green());
    row->addWidget(m_autoSave);
    column->addWidget(header);
    column->addWidget(divider(Qt::Horizontal));

    m_diskBar = new QWidget;
    m_diskBar->setObjectName(QStringLiteral("diskChangeBar"));
    m_diskBar->setAccessibleName(QStringLiteral("File changed on disk"));
    Theme::setBackground(m_diskBar, Theme::withOpacity(QColor(255, 149, 0), 0.16));
    auto* bar = new QHBoxLayout(m_diskBar);
    bar->setContentsMargins(Theme::points(14), Theme::points(6), Theme::points(14), Theme::points(6));
    bar->setSpacing(Theme::points(8));
    auto* warning = new QLabel;
    setSymbol(warning, QStringLiteral("exclamationmark.triangle"), QColor(255, 149, 0), Theme::points(14));
    bar->addWidget(warning);
    m_diskLabel = new ElidedLabel;
    m_diskLabel->setObjectName(QStringLiteral("diskChangeMessage"));
    bar->addWidget(m_diskLabel, 1);
    // Alt+K and Alt+T reach them from the editor too, where Tab is typed as text.
    m_keepText = new QPushButton(QStringLiteral("&Keep My Text"));
    m_keepText->setAccessibleName(QStringLiteral("Keep My Text"));
    m_takeFile = new QPushButton(QStringLiteral("&Take File's Text"));
    m_takeFile->setAccessibleName(QStringLiteral("Take File's Text"));
    for (QPushButton* button : {m_keepText, m_takeFile}) {
        button->setAutoDefault(false);
        bar->addWidget(button);
    }
    // Hidden until updateDiskChangeBar() finds a conflict or a deleted file.
    m_diskBar->hide();
    column->addWidget(m_diskBar);
    connect(m_keepText, &QPushButton::clicked, this, [this]() { m_model->keepEditorText(); });
    // The second button changes meaning: for a file deleted on disk with no conflict it closes the
    // file, matching the "Close File" label updateDiskChangeBar() gives it. In every other case it
    // takes the disk text.
    connect(m_takeFile, &QPushButton::clicked, this, [this]() {
        if (m_model->isDeletedOnDisk() && !m_model->hasDiskConflict())
            m_model->closeFile();
        else
            m_model->takeDiskText();
    });

    // The stack holds the empty-state panel and, while an editable file is open, exactly one
    // editor.
    m_content = new QStackedWidget;
    m_panel = new QWidget;
    m_panel->setObjectName(QStringLiteral("emptyState"));
    auto* panel = new QVBoxLayout(m_panel);
    panel->setSpacing(Theme::points(8));
    panel->addStretch(1);
    m_panelIcon = new QLabel;
    panel->addWidget(m_panelIcon, 0, Qt::AlignHCenter);
    m_panelTitle = plainLabel();
    m_panelTitle->setFont(Theme::font(Theme::TextStyle::title2, QFont::Bold));
    m_panelTitle->setAlignment(Qt::AlignHCenter);
    panel->addWidget(m_panelTitle);
    m_panelDescription = plainLabel();
    m_panelDescription->setWordWrap(true);
    m_panelDescription->setAlignment(Qt::AlignHCenter);
    Theme::setForeground(m_panelDescription, Theme::secondary());
    panel->addWidget(m_panelDescription);
    panel->addStretch(1);
    m_content->addWidget(m_panel);
    column->addWidget(m_content, 1);
    return pane;
}

QWidget* CodeIDEView::buildStatusBar()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("statusBar"));
    bar->setFixedHeight(Theme::points(28));
    Theme::setBackground(bar, Theme::controlBackground());
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(Theme::points(12), 0, Theme::points(12), 0);
    m_statusIcon = new QLabel;
    row->addWidget(m_statusIcon);
    m_status = new ElidedLabel;
    Theme::setTextStyle(m_status, Theme::TextStyle::caption);
    row->addWidget(m_status, 1);
    m_extension = plainLabel();
    m_extension->setFont(Theme::monospacedFont(Theme::TextStyle::caption));
    Theme::setForeground(m_extension, Theme::secondary());
    row->addWidget(m_extension);
    // These two labels are fixed texts and are never updated.
    auto* intelliSense = plainLabel(QStringLiteral("HTML IntelliSense \u00b7 Ctrl+Space"));
    Theme::setTextStyle(intelliSense, Theme::TextStyle::caption);
    Theme::setForeground(intelliSense, Theme::secondary());
    row->addWidget(intelliSense);
    auto* encoding = plainLabel(QStringLiteral("UTF-8"));
    encoding->setFont(Theme::monospacedFont(Theme::TextStyle::caption));
    Theme::setForeground(encoding, Theme::secondary());
    row->addWidget(encoding);
    return bar;
}

// ---- State ------------------------------------------------------------------------------------

QString CodeIDEView::fileKindSymbol(const QString& fileName)
{
    // No file selected: the empty name gives the plain document.
    return FileKindSymbol::inHeader(fileName);
}

bool CodeIDEView::isFailure(const QString& statusMessage)
{
    // Failure is judged only by the message prefix. "Could not save index.html" gets the red
    // triangle; a failure worded any other way gets the check mark.
    return statusMessage.startsWith(QLatin1String("Could not"));
}

void CodeIDEView::updateToolbar()
{
    // Refreshed when the selection changes and when the tree is revised, since a refresh can
    // change what may be deleted.
    m_delete->setEnabled(m_model->canDelete(m_model->selectedTreeItem()));
}

void CodeIDEView::updateSidebarHeader()
{
    // The selected folder's path relative to the root; for the root itself, displayPath() gives
    // the root's own name.
    m_sidebarLocation->setText(m_model->displayPath(m_model->selectedDirectory()));
}

void CodeIDEView::updateEditor()
{
    const std::optional<QUrl>& file = m_model->selectedFile();
    const int iconSide = Theme::points(14);
    setSymbol(m_headerIcon, fileKindSymbol(file ? QFileInfo(file->toLocalFile()).fileName() : QString()),
              Theme::secondary(), iconSide);
    m_headerPath->setText(file ? m_model->displayPath(*file) : QStringLiteral("No file selected"));
    m_autoSave->setVisible(m_model->isEditable());

    const int panelSide = Theme::points(44);
    // With no file selected, or with a file the model refuses, the editor is dropped. Clearing
    // m_editorDocumentID makes the next editable file get a new editor, even when it has the same
    // path.
    if (!file || !m_model->isEditable()) {
        if (m_editor) {
            m_content->removeWidget(m_editor);
            m_editor->hide();
            // deleteLater() defers destruction to the event loop, so the editor is not destroyed
            // in the middle of a call that may still be running on it.
            m_editor->deleteLater();
            m_editor = nullptr;
            m_editorDocumentID.clear();
        }
        if (!file) {
            setSymbol(m_panelIcon, QStringLiteral("chevron.left.forwardslash.chevron.right"), Theme::secondary(), panelSide);
            m_panelTitle->setText(QStringLiteral("Select a source file"));
            m_panelDescription->setText(QStringLiteral("Choose a text file from the project tree to edit it."));
        } else {
            setSymbol(m_panelIcon, QStringLiteral("doc.badge.ellipsis"), Theme::secondary(), panelSide);
            m_panelTitle->setText(QStringLiteral("Preview unavailable"));
            m_panelDescription->setText(m_model->statusMessage());
        }
        m_content->setCurrentWidget(m_panel);
        return;
    }

    // Another file gets an editor of its own.
    const QString documentID = QDir::cleanPath(file->toLocalFile());
    // The same file again, for example on a second isEditableChanged, keeps the editor it has,
    // together with its cursor and scrolling.
    if (m_editor && documentID == m_editorDocumentID)
        return;
    if (m_editor) {
        m_content->removeWidget(m_editor);
        m_editor->hide();
        m_editor->deleteLater();
    }
    auto* editor = new CodeTextEditor;
    editor->setObjectName(QStringLiteral("editor"));
    // Shown and sized while still empty: a resize lays out the whole text again.
    m_content->addWidget(editor);
    m_content->setCurrentWidget(editor);
    editor->showDocument(m_model->document(), documentID);
    m_editor = editor;
    m_editorDocumentID = documentID;
    // The tab order set in the constructor is extended: after the prompt's buttons, Tab reaches
    // the new editor.
    setTabOrder(m_takeFile, editor);
    // A file just created gets the keyboard once its editor is shown.
    if (m_focusEditorFor == documentID)
        editor->setFocus(Qt::OtherFocusReason);
    m_focusEditorFor.clear();
}

void CodeIDEView::pushContentToEditor()
{
    // The editor shows the model's document: a text set there is shown already. Every change of
    // the text while the editor is shown; the model tells edits from loads.
    if (m_editor && m_editor->document() != m_model->document())
        m_editor->showDocument(m_model->document(), m_editorDocumentID);
    m_model->contentChanged();
}

void CodeIDEView::updateStatusBar()
{
    const QString& message = m_model->statusMessage();
    const int side = Theme::points(13);
    if (isFailure(message))
        setSymbol(m_statusIcon, QStringLiteral("exclamationmark.triangle"), Theme::red(), side);
    else
        setSymbol(m_statusIcon, QStringLiteral("checkmark.circle"), Theme::secondary(), side);
    m_status->setText(message);
    // The extension in capitals, for example "HTML" for "index.html", and empty with no file
    // selected.
    m_extension->setText(extensionOf(m_model->selectedFile()).toUpper());
}

void CodeIDEView::updateDiskChangeBar()
{
    // A deletion on disk that also carries a conflict is shown as a conflict. `conflict` covers
    // the deleted case as well, so it alone decides whether the bar is visible. Example: deleted
    // with no conflict makes both flags true and selects the "Save Again" / "Close File" texts.
    const bool deleted = m_model->isDeletedOnDisk() && !m_model->hasDiskConflict() && m_model->selectedFile();
    const bool conflict = (m_model->hasDiskConflict() || deleted) && m_model->selectedFile();
    auto setButton = [](QPushButton* button, const QString& mnemonic, const QString& name, const QString& tip,
                        const QString& description) {
        button->setText(mnemonic);
        button->setAccessibleName(name);
        button->setToolTip(tip);
        button->setAccessibleDescription(description);
    };
    if (deleted) {
        const QString path = m_model->displayPath(*m_model->selectedFile());
        m_diskLabel->setText(path + QStringLiteral(" was deleted on disk. Save it again, or close it."));
        setButton(m_keepText, QStringLiteral("&Save Again"), QStringLiteral("Save Again"),
                  QStringLiteral("Make ") + path + QStringLiteral(" again with your text (Alt+S)"),
                  QStringLiteral("Makes ") + path + QStringLiteral(" again on disk with your text"));
        setButton(m_takeFile, QStringLiteral("&Close File"), QStringLiteral("Close File"),
                  QStringLiteral("Close ") + path + QStringLiteral("; unsaved text is kept in Save copies (Alt+C)"),
                  QStringLiteral("Closes ") + path + QStringLiteral(" and keeps unsaved text in the Save copies folder"));
    } else if (conflict) {
        const QString path = m_model->displayPath(*m_model->selectedFile());
        // A non-empty copy path means another program wrote to the file during a save, and its
        // text was set aside.
        if (m_model->diskConflictCopy().isEmpty())
            m_diskLabel->setText(path + QStringLiteral(" changed on disk. Your text here is not saved."));
        else
            m_diskLabel->setText(path + QStringLiteral(" was written by another program during the save. Its text is kept in Save copies."));
        setButton(m_keepText, QStringLiteral("&Keep My Text"), QStringLiteral("Keep My Text"),
                  QStringLiteral("Write your text over ") + path + QStringLiteral(" (Alt+K)"),
                  QStringLiteral("Writes your text over ") + path + QStringLiteral(" on disk"));
        setButton(m_takeFile, QStringLiteral("&Take File's Text"), QStringLiteral("Take File's Text"),
                  QStringLiteral("Show the text of ") + path + QStringLiteral(" on disk; yours is kept in Save copies (Alt+T)"),
                  QStringLiteral("Shows the text of ") + path + QStringLiteral(" on disk and keeps yours in the Save copies folder"));
    }
    // The keyboard goes back to the text once the choice is made.
    const bool hadFocus = m_diskBar->isAncestorOf(QApplication::focusWidget());
    m_diskBar->setVisible(conflict);
    if (!conflict && hadFocus && m_editor)
        m_editor->setFocus(Qt::OtherFocusReason);
}

CodeTextEditor* CodeIDEView::editor() const
{
    return m_editor.data();
}

NewCodeItemSheet* CodeIDEView::newItemSheet() const
{
    return m_sheet.data();
}

QDialog* CodeIDEView::deleteConfirmation() const
{
    return m_confirmation.data();
}

QWidget* CodeIDEView::editorContent() const
{
    // Either the empty-state panel or the current editor, whichever the stack shows.
    return m_content->currentWidget();
}

// ---- Sheets, Done, leaving ----------------------------------------------------------------------

void CodeIDEView::setNewItemType(const std::optional<CodeItemType>& type)
{
    // Asking for the type already shown does nothing, and neither does nullopt when no sheet is
    // open.
    if (type == m_newItemType)
        return;
    if (NewCodeItemSheet* old = m_sheet.data()) {
        m_sheet = nullptr;
        // The old sheet is cleared from m_sheet and disconnected first, so nothing it still emits
        // reaches this view's handlers.
        old->disconnect(this);
        old->hide();
        old->deleteLater();
    }
    m_newItemType = type;
    if (type) {
        auto* sheet = new NewCodeItemSheet(*m_model, *type, this);
        sheet->setWindowModality(Qt::WindowModal);
        m_sheet = sheet;
        // The type is captured by value because the handler clears m_newItemType before it decides
        // where the keyboard goes.
        connect(sheet, &QDialog::finished, this, [this, created = *type](int result) {
            // This runs inside the sheet's own finished signal. The sheet is hidden and queued
            // with deleteLater(), not deleted, so the object that emitted the signal survives the
            // handler.
            setNewItemType(std::nullopt);
            takeKeyboardAfterNewItem(result == QDialog::Accepted && created == CodeItemType::file);
        });
        // open() shows the sheet window-modal without a nested event loop, unlike exec(); the
        // result arrives only through finished.
        sheet->open();
    }
    emit newItemTypeChanged();
}

void CodeIDEView::takeKeyboardAfterNewItem(bool fileCreated)
{
    // The keyboard goes where the user goes on: into the new file when it opened in the editor,
    // else to the tree; never back to the toolbar button. The window is asked for the keyboard as
    // well, since nothing else may give it back once the sheet is gone.
    m_focusEditorFor.clear();
    const std::optional<QUrl>& file = m_model->selectedFile();
    if (fileCreated && file) {
        const QString documentID = QDir::cleanPath(file->toLocalFile());
        if (m_editor && m_editorDocumentID == documentID) {
            m_editor->setFocus(Qt::OtherFocusReason);
        } else {
            // Its editor is not shown yet: it takes the keyboard when it is.
            m_focusEditorFor = documentID;
            m_tree->setFocus(Qt::OtherFocusReason);
        }
    } else {
        m_tree->setFocus(Qt::OtherFocusReason);
    }
    window()->activateWindow();
}

void CodeIDEView::setDeleteCandidate(const std::optional<CodeFileItem>& item)
{
    // Returns early only when the item is unchanged and the dialog's presence matches it. A
    // candidate whose dialog has already gone is shown again, and nullopt with no dialog is a
    // no-op.
    if (item == m_deleteCandidate && (item.has_value() == !m_confirmation.isNull()))
        return;
    if (QDialog* old = m_confirmation.data()) {
        m_confirmation = nullptr;
        old->disconnect(this);
        old->hide();
        old->deleteLater();
    }
    m_deleteCandidate = item;
    if (item) {
        const QString title = QStringLiteral("Delete ") + (item->isDirectory ? QStringLiteral("Folder") : QStringLiteral("File"))
            + u'?';
        const QString message = QStringLiteral("Delete \u201c") + m_model->displayPath(item->url)
            + QStringLiteral("\u201d? This action cannot be undone.");
        QDialog* dialog = makeConfirmation(title, message, this);
        dialog->setWindowModality(Qt::WindowModal);
        m_confirmation = dialog;
        connect(dialog, &QDialog::finished, this, [this](int result) {
            // A copy taken before setDeleteCandidate(std::nullopt) resets the member, so
            // deleteItem() gets a value that does not change with m_deleteCandidate.
            const std::optional<CodeFileItem> candidate = m_deleteCandidate;
            if (result == QDialog::Accepted && candidate)
                m_model->deleteItem(*candidate);
            // Runs after both Delete and Cancel: the dialog goes away, and deleteCandidateChanged
            // enables Escape again.
            setDeleteCandidate(std::nullopt);
        });
        dialog->open();
    }
    emit deleteCandidateChanged();
}

void CodeIDEView::done()
{
    // First Done with a failed save: the view stays open and the flag is set. Second Done:
    // saveBeforeClosing() tries to keep the text in the save copies, and the view closes only if
    // that works. A successful save closes at once and resets the flag.
    if (!m_model->saveNow()) {
        if (!m_doneKeptOpen) {
            // The failure stays on screen; Done once more closes, keeping the text aside.
            m_doneKeptOpen = true;
            return;
        }
        // Neither saved nor kept: the workspace stays open, and the status says why.
        if (!m_model->saveBeforeClosing())
            return;
    }
    m_doneKeptOpen = false;
    if (m_onClose)
        m_onClose();
}

void CodeIDEView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Hiding the view saves. The result is not checked here; the model's status message reports a
    // failure.
    m_model->saveNow();
}

void CodeIDEView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWidget* top = window();
    // The top-level window can change when the view is reparented, so the Close filter moves to
    // the current window. m_watchedWindow is also what eventFilter() uses to tell which Close
    // events count.
    if (top == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    if (top != this)
        top->installEventFilter(this);
}

namespace {

// The quit keys of the platform, and Ctrl+Q.
bool isQuitKey(const QKeyEvent* key)
{
    const QKeySequence pressed(key->keyCombination());
    // The platform's Quit bindings can be an empty list, so Ctrl+Q is compared on its own as well.
    return pressed == QKeySequence(Qt::CTRL | Qt::Key_Q) || QKeySequence::keyBindings(QKeySequence::Quit).contains(pressed);
}

} // namespace

bool CodeIDEView::eventFilter(QObject* watched, QEvent* event)
{
    // Closing the window or a quit key while the open text can be neither saved nor kept: the
    // workspace stays, and the status says why.
    const bool closing = event->type() == QEvent::Close && watched == m_watchedWindow.data();
    // Auto-repeats are skipped, so holding a quit key does not retry saveBeforeClosing() on every
    // repeat.
    const bool quitKey = event->type() == QEvent::KeyPress && watched->isWidgetType()
        && !static_cast<QKeyEvent*>(event)->isAutoRepeat() && isQuitKey(static_cast<QKeyEvent*>(event));
    // A hidden view blocks nothing. Returning true consumes the event, and ignoring a Close event
    // keeps the window open.
    if ((closing || quitKey) && isVisible() && !m_model->saveBeforeClosing()) {
        event->ignore();
        return true;
    }
    // In every other case the event goes on to its target unchanged.
    return QWidget::eventFilter(watched, event);
}

