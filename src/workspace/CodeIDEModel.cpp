/*
 * Holds the state of one project's editor: its root folder, the top level of the file tree, the
 * selected file, folder and tree item, the status line, and the document of the open file.
 * Choosing a file first saves the open one, then reads the new one on a background dispatch and
 * finishes in finishLoading on the main thread, where a selection serial drops results that a
 * later selection has overtaken. Each opened file gets a fresh CodeEditorDocument from
 * replaceDocument, whose file signals are forwarded to this model. Paths are checked against the
 * root before anything is listed, created, written or deleted.
 */
#include "workspace/CodeIDEModel.h"

#include "platform/Collation.h"
#include "platform/Dispatch.h"
#include "platform/FileManagerReveal.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "workspace/CodeEditorDocument.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// A relative path is taken against the process's current directory, then cleaned; from "/home/x",
// "a/../b" becomes "/home/x/b".
QString standardized(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

// For "/srv/site/public" this is "public".
QString lastComponent(const QString& path)
{
    return QFileInfo(path).fileName();
}

// No slash, or only the leading one, gives the filesystem root: "/srv/a" gives "/srv", while "/a"
// and "a" both give "/".
QString parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// Avoids a doubled slash when the folder is "/" itself.
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace

CodeIDEModel::CodeIDEModel(const Project& project, QObject* parent)
    : QObject(parent)
    , m_project(project)
{
    QString root = standardized(project.root);
    // A Laravel project opens at its project folder, not at its document root.
    if (lastComponent(root) == QLatin1String("public")) {
        const QString folder = parentPath(root);
        if (QFileInfo::exists(joined(folder, QStringLiteral("artisan"))))
            root = folder;
    }
    m_rootURL = QUrl::fromLocalFile(root);
    m_selectedDirectory = m_rootURL;
    // An empty document is installed first, so file() and content() have a document to use before
    // any file is opened.
    replaceDocument(QString(), QString());
    refreshTree();
}

CodeIDEModel::~CodeIDEModel() = default;

// ---- Published state --------------------------------------------------------------------------

void CodeIDEModel::setRootItems(const QList<CodeFileItem>& items)
{
    // Each setter below emits its signal only when the value really changes, so observers are not
    // woken by repeated assignments.
    if (items == m_rootItems)
        return;
    m_rootItems = items;
    emit rootItemsChanged();
}

void CodeIDEModel::setSelectedFile(const std::optional<QUrl>& url)
{
    if (url == m_selectedFile)
        return;
    m_selectedFile = url;
    emit selectedFileChanged();
}

void CodeIDEModel::setSelectedDirectory(const QUrl& url)
{
    if (url == m_selectedDirectory)
        return;
    m_selectedDirectory = url;
    emit selectedDirectoryChanged();
}

void CodeIDEModel::setSelectedTreeItem(const std::optional<CodeFileItem>& item)
{
    if (item == m_selectedTreeItem)
        return;
    m_selectedTreeItem = item;
    emit selectedTreeItemChanged();
}

QString CodeIDEModel::content() const { return m_document->text(); }

CodeDocumentFile* CodeIDEModel::file() const { return m_document->file(); }

// True while finishLoading installs a new file's text and while the file object takes text from
// disk; edits made then are not counted as the user's work.
bool CodeIDEModel::isLoadingContent() const { return m_isLoadingContent || file()->isTakingText(); }

void CodeIDEModel::setContent(const QString& content)
{
    if (content == this->content())
        return;
    m_document->setText(content);
    // An edit after a stopped selection is new work: the next stop applies again.
    if (!isLoadingContent()) {
        m_selectionStoppedBySaveFailure = false;
        // Marks an edit made to the open file while another file is being read, so that
        // finishLoading saves it before replacing the document.
        m_editedWhileLoading = m_editedWhileLoading || m_loadingFile;
    }
    emit contentTextChanged();
}

// The document already holds the edited text; only the flags and the signal are updated here.
void CodeIDEModel::documentEdited()
{
    if (!isLoadingContent()) {
        m_selectionStoppedBySaveFailure = false;
        m_editedWhileLoading = m_editedWhileLoading || m_loadingFile;
    }
    emit contentTextChanged();
}

// The new document is wired before the old one goes: the old file is closed and disconnected, so
// its later signals never reach this model, and the old document is deleted from the event loop
// rather than at once.
void CodeIDEModel::replaceDocument(const QString& text, const QString& fileName)
{
    // A document per file: its undo steps, colours and file state are its own.
    CodeEditorDocument* old = m_document;
    m_document = new CodeEditorDocument(this);
    connect(m_document, &CodeEditorDocument::userEdited, this, &CodeIDEModel::documentEdited);
    CodeDocumentFile* file = m_document->file();
    // The stored timer is handed to every new file, so a timer set once outlives document
    // replacements.
    file->setAutosaveTimer(m_autosaveTimer);
    connect(file, &CodeDocumentFile::message, this, &CodeIDEModel::setStatusMessage);
    connect(file, &CodeDocumentFile::diskConflictChanged, this, &CodeIDEModel::diskConflictChanged);
    connect(file, &CodeDocumentFile::deletedOnDiskChanged, this, &CodeIDEModel::deletedOnDiskChanged);
    connect(file, &CodeDocumentFile::refused, this, &CodeIDEModel::fileRefused);
    connect(file, &CodeDocumentFile::textTaken, this, &CodeIDEModel::fileTextTaken);
    if (old) {
        old->file()->close();
        old->file()->disconnect(this);
        old->disconnect(this);
        old->deleteLater();
    }
    m_document->setFileName(fileName, false);
    m_document->setText(text);
    emit documentChanged();
}

void CodeIDEModel::fileRefused(const QString& message)
{
    // Expects a selected file; the refusal is shown for it.
    refuseFile(*m_selectedFile, message);
}

void CodeIDEModel::fileTextTaken(bool changed)
{
    // Signals only when the text taken from disk differed from the editor's.
    if (changed)
        emit contentTextChanged();
}

void CodeIDEModel::setAutosaveTimer(DelayTimer timer)
{
    m_autosaveTimer = std::move(timer);
    file()->setAutosaveTimer(m_autosaveTimer);
}

void CodeIDEModel::setStatusMessage(const QString& message)
{
    if (message == m_statusMessage)
        return;
    m_statusMessage = message;
    emit statusMessageChanged();
}

void CodeIDEModel::setIsEditable(bool editable)
{
    if (editable == m_isEditable)
        return;
    m_isEditable = editable;
    emit isEditableChanged();
}

void CodeIDEModel::setTreeRevision(qint64 revision)
{
    if (revision == m_treeRevision)
        return;
    m_treeRevision = revision;
    emit treeRevisionChanged();
}

void CodeIDEModel::setLoadingFile(bool loading)
{
    m_loadingFile = loading;
    // While another file is read, changes on disk of the one still open are not looked at.
    file()->setIgnoringDiskChanges(loading);
}

// ---- Tree -------------------------------------------------------------------------------------

bool CodeIDEModel::isInsideRoot(const QUrl& url) const
{
    // The check compares against the root plus a slash, so "/srv/app2" is not inside "/srv/app".
    // URLs that are not local files are never inside.
    if (!url.isLocalFile())
        return false;
    const QString root = FileSystem::resolvedPath(m_rootURL.toLocalFile());
    const QString path = FileSystem::resolvedPath(standardized(url.toLocalFile()));
    if (path == root)
        return true;
    return path.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

QList<CodeFileItem> CodeIDEModel::items(const QUrl& folder) const
{
    // Outside the root and unreadable folders give the same empty list.
    if (!isInsideRoot(folder))
        return {};
    const QString folderPath = folder.toLocalFile();
    const auto entries = FileSystem::listDirectory(folderPath);
    if (!entries)
        return {};

    struct Entry {
        // Points into `entries`, which lives until the function returns.
        const FileSystem::DirectoryEntry* entry;
        QByteArray key;
    };
    std::vector<Entry> kept;
    kept.reserve(entries->size());
    for (const FileSystem::DirectoryEntry& entry : *entries) {
        // Links, ".git", and the temporary files and copies of saves.
        if (entry.isSymbolicLink || entry.name == QLatin1String(".git") || FileSystem::isSideFileName(entry.name))
            continue;
        // Each name's sort key is computed once here instead of in every comparison.
        kept.push_back({&entry, m_collation.sortKey(entry.name)});
    }
    // Folders first, then by collation key; the stable sort keeps the listing order for names
    // whose keys are equal.
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
        if (a.entry->isDirectory != b.entry->isDirectory)
            return a.entry->isDirectory;
        return a.key < b.key;
    });

    QList<CodeFileItem> result;
    result.reserve(static_cast<qsizetype>(kept.size()));
    for (const Entry& e : kept)
        result.append({QUrl::fromLocalFile(joined(folderPath, e.entry->name)), e.entry->isDirectory});
    return result;
}

// Orders items like items(), comparing names directly instead of through stored sort keys.
bool CodeIDEModel::listsBefore(const CodeFileItem& a, const CodeFileItem& b) const
{
    if (a.isDirectory != b.isDirectory)
        return a.isDirectory;
    return m_collation.compare(a.name(), b.name()) < 0;
}

// With root "/srv/app", "/srv/app/src/x.php" shows as "src/x.php", the root itself as "app", and a
// path outside the root in full.
QString CodeIDEModel::displayPath(const QUrl& url) const
{
    const QString root = m_rootURL.toLocalFile();
    const QString path = url.toLocalFile();
    if (path == root)
        return lastComponent(root);
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    // The root's own path may occur again further down; only the leading one is removed.
    if (path.startsWith(prefix))
        return path.mid(prefix.size());
    return path;
}

void CodeIDEModel::refreshTree()
{
    // The revision grows on every call, even when setRootItems emits nothing because the top level
    // is unchanged.
    setRootItems(items(m_rootURL));
    setTreeRevision(m_treeRevision + 1);
    setStatusMessage(QStringLiteral("Project tree refreshed."));
}

// ---- Selection --------------------------------------------------------------------------------

void CodeIDEModel::selectDirectory(const QUrl& url)
{
    if (!isInsideRoot(url))
        return;
    setSelectedDirectory(url);
    setSelectedTreeItem(CodeFileItem{url, true});
    setStatusMessage(QStringLiteral("New items will be created in ") + displayPath(url) + u'.');
}

void CodeIDEModel::selectFile(const QUrl& url)
{
    selectFile(url, std::nullopt);
}

void CodeIDEModel::selectFile(const QUrl& url, const std::optional<QString>& known)
{
    // A failed save stops only the first attempt and sets a flag; a second attempt with the flag
    // set tries to keep the text in a save copy. When that fails with an error the selection
    // stops, and when it has nothing to keep (no editable file) the selection goes ahead.
    if (!saveNow()) {
        // The unsaved text stays open with its failure; choosing a file once more lets it go,
        // kept in the folder of save copies first; when even that fails, it stays open.
        if (!m_selectionStoppedBySaveFailure) {
            m_selectionStoppedBySaveFailure = true;
            return;
        }
        const QString from = m_selectedFile ? displayPath(*m_selectedFile) : QString();
        QString error;
        if (const std::optional<QString> copy = setAsideUnsavedText(&error)) {
            m_pendingNotice = QStringLiteral(" Your text of ") + from + QStringLiteral(" was kept in ") + *copy + u'.';
        } else if (!error.isEmpty()) {
            setStatusMessage(notKeptMessage(error));
            return;
        }
    }
    m_selectionStoppedBySaveFailure = false;
    // This selection wins over any file still being read.
    const quint64 serial = ++m_selectionSerial;
    setLoadingFile(false);
    m_editedWhileLoading = false;

    // By now the serial has grown and the loading flag is cleared, so even a refused selection
    // cancels an earlier pending read.
    if (!isInsideRoot(url)) {
        setStatusMessage(QStringLiteral("This file is outside the project folder."));
        return;
    }
    setSelectedTreeItem(CodeFileItem{url, false});

    const QString path = url.toLocalFile();
    const std::optional<qint64> size = FileSystem::fileSize(path);
    if (!size) {
        setStatusMessage(QStringLiteral("Could not read file information."));
        return;
    }
    // The size is checked before any reading so that large files never get read at all.
    if (*size > maximumFileSize) {
        refuseFile(url, QStringLiteral("File is larger than 5 MB and was not opened."));
        return;
    }

    // Text already known, such as an empty new file, is opened at once with no background read.
    if (known) {
        finishLoading(serial, url, CodeDocumentFile::known(path, *known));
        return;
    }
    setLoadingFile(true);
    m_loadingURL = url;
    QPointer<CodeIDEModel> guard(this);
    // The read runs off the main thread; its result is handed back to the main thread, guarded so
    // that it is not delivered once the model is gone.
    Dispatch::userInitiated([guard, serial, url, path]() {
        const CodeDocumentFile::Loaded loaded = CodeDocumentFile::load(path);
        Dispatch::main<CodeIDEModel>(guard, [serial, url, loaded](CodeIDEModel* model) {
            model->finishLoading(serial, url, loaded);
        });
    });
}

void CodeIDEModel::refuseFile(const QUrl& url, const QString& message)
{
    // The refused file stays selected but not editable, with empty content; a notice kept from an
    // earlier set-aside is shown once and then cleared.
    file()->close();
    setSelectedFile(url);
    setIsEditable(false);
    setContent(QString());
    setStatusMessage(message + std::exchange(m_pendingNotice, QString()));
}

void CodeIDEModel::finishLoading(quint64 serial, const QUrl& url, const CodeDocumentFile::Loaded& loaded)
{
    // Results of overtaken selections are dropped.
    if (serial != m_selectionSerial)
        return;
    setLoadingFile(false);
    // Edits made to the open file while this one was read are written first; a failed write
    // keeps that text open, as at the start of a selection.
    if (m_editedWhileLoading && !saveNow()) {
        m_selectionStoppedBySaveFailure = true;
        return;
    }
    // Checked again because the file may have changed size between the size check and the read.
    if (loaded.tooLarge) {
        refuseFile(url, QStringLiteral("File is larger than 5 MB and was not opened."));
        return;
    }
    if (!loaded.text) {
        refuseFile(url, QStringLiteral("Binary or non-UTF-8 files cannot be edited."));
        return;
    }

    file()->close();
    // Set for the whole installation so that content changes made here neither count as edits nor
    // schedule an autosave.
    m_isLoadingContent = true;
    // The text is in place before the selection changes, so that a view building its editor for
    // the new file takes it at once; observers of `content` hear of it in its turn below.
    const bool changed = true;
    replaceDocument(*loaded.text, QFileInfo(url.toLocalFile()).fileName());
    CodeDocumentFile::Context context;
    context.path = url.toLocalFile();
    context.shownPath = displayPath(url);
    context.websiteName = m_project.name;
    context.websiteId = m_project.id;
    // Checked when a write is about to happen, not once, so a write is refused if the path is no
    // longer inside the root by then.
    context.mayWrite = [this, url]() { return isInsideRoot(url); };
    file()->open(std::move(context), loaded);
    setSelectedFile(url);
    // New items then go into the open file's folder.
    setSelectedDirectory(QUrl::fromLocalFile(parentPath(url.toLocalFile())));
    setSelectedTreeItem(CodeFileItem{url, false});
    if (changed)
        emit contentTextChanged();
    setIsEditable(true);
    // The notice from keeping the previous file's text is appended to the opening message and
    // cleared.
    const QString notice = std::exchange(m_pendingNotice, QString());
    if (!loaded.recoveredFrom.isEmpty())
        setStatusMessage(displayPath(url) + QStringLiteral(" opened with the text an interrupted save was writing, from ")
                         + loaded.recoveredFrom + QStringLiteral("; the next save repairs the file.") + notice);
    else
        setStatusMessage(displayPath(url) + QStringLiteral(" opened.") + loaded.copyNotice + notice);
    m_isLoadingContent = false;
}

// ---- The open file ----------------------------------------------------------------------------

bool CodeIDEModel::hasDiskConflict() const { return file()->hasDiskConflict(); }

QString CodeIDEModel::diskConflictCopy() const { return file()->diskConflictCopy(); }

bool CodeIDEModel::isDeletedOnDisk() const { return file()->isDeletedOnDisk(); }

void CodeIDEModel::keepEditorText() { file()->keepEditorText(); }

void CodeIDEModel::takeDiskText()
{
    if (!m_selectedFile)
        return;
    file()->takeDiskText();
}

QString CodeIDEModel::notKeptMessage(const QString& error) const
{
    return QStringLiteral("Could not keep your text of ") + (m_selectedFile ? displayPath(*m_selectedFile) : QString())
        + QStringLiteral(" in Save copies: ") + error + QStringLiteral(". It stays open here.");
}

std::optional<QString> CodeIDEModel::setAsideUnsavedText(QString* error)
{
    // Cleared first, so that no copy with an empty error means there was nothing to keep, which
    // callers treat as success.
    error->clear();
    if (!m_isEditable || !m_selectedFile)
        return std::nullopt;
    return file()->keepUnsavedCopy(error);
}

// Fails only when saving failed and keeping a save copy failed with an error; saving, keeping a
// copy, or having nothing to keep all let the close proceed.
bool CodeIDEModel::saveBeforeClosing()
{
    if (saveNow())
        return true;
    QString error;
    if (const std::optional<QString> copy = setAsideUnsavedText(&error)) {
        setStatusMessage(displayPath(*m_selectedFile) + QStringLiteral(" could not be saved. Your text was kept in ") + *copy + u'.');
        return true;
    }
    if (error.isEmpty())
        return true;
    setStatusMessage(notKeptMessage(error));
    return false;
}

void CodeIDEModel::clearOpenFile()
{
    file()->close();
    setSelectedFile(std::nullopt);
    setIsEditable(false);
    setContent(QString());
}

// Does not save; it asks for a copy of the unsaved text and closes unless keeping that copy failed
// with an error.
bool CodeIDEModel::closeFile()
{
    if (!m_selectedFile)
        return true;
    const QString shown = displayPath(*m_selectedFile);
    QString error;
    const std::optional<QString> copy = setAsideUnsavedText(&error);
    if (!copy && !error.isEmpty()) {
        setStatusMessage(notKeptMessage(error));
        return false;
    }
    clearOpenFile();
    setSelectedTreeItem(std::nullopt);
    setStatusMessage(shown + QStringLiteral(" was closed.")
                     + (copy ? QStringLiteral(" Your text was kept in ") + *copy + u'.' : QString()));
    return true;
}

// ---- Saving -----------------------------------------------------------------------------------

bool CodeIDEModel::isSavePending() const { return file()->isSavePending(); }

bool CodeIDEModel::saveNow()
{
    // With nothing editable open, a pending autosave is cancelled and the save counts as done, so
    // callers carry on.
    if (!m_isEditable || !m_selectedFile) {
        file()->cancelAutosave();
        return true;
    }
    return file()->save();
}

void CodeIDEModel::contentChanged()
{
    // Only user edits to an editable, selected file schedule an autosave.
    if (isLoadingContent() || !m_isEditable || !m_selectedFile)
        return;
    file()->scheduleAutosave();
}

// ---- Creating and deleting --------------------------------------------------------------------

bool CodeIDEModel::createItem(const QString& name, bool isDirectory)
{
    const QString trimmedName = Text::trimmed(name);
    // The name is checked after trimming, so " a/b " is refused just as "a/b" is.
    if (trimmedName.isEmpty() || trimmedName == QLatin1String(".") || trimmedName == QLatin1String("..")
        || trimmedName.contains(u'/') || trimmedName.contains(u':') || trimmedName.contains(QChar(u'\0'))) {
        setStatusMessage(QStringLiteral("Use a valid name without / or : characters."));
        return false;
    }
    const QString target = joined(m_selectedDirectory.toLocalFile(), trimmedName);
    const QUrl targetURL = QUrl::fromLocalFile(target);
    // Refused when the target lies outside the root or already exists.
    if (!isInsideRoot(targetURL) || FileSystem::entryExists(target)) {
        setStatusMessage(QStringLiteral("An item with this name already exists."));
        return false;
    }
    QString error;
    const bool created = isDirectory ? FileSystem::createDirectory(target, &error)
                                     : FileSystem::createEmptyFile(target, &error);
    if (!created) {
        setStatusMessage(QStringLiteral("Could not create item: ") + error);
        return false;
    }
    // Put in place, without listing any folder again: the tree keeps the folders that are open.
    const CodeFileItem item{targetURL, isDirectory};
    // Only an item made directly in the root joins the top-level list; upper_bound places it after
    // any equal items, keeping the list in listsBefore order.
    if (parentPath(target) == m_rootURL.toLocalFile()) {
        const auto at = std::upper_bound(m_rootItems.cbegin(), m_rootItems.cend(), item,
                                         [this](const CodeFileItem& a, const CodeFileItem& b) { return listsBefore(a, b); });
        m_rootItems.insert(at - m_rootItems.cbegin(), item);
        emit rootItemsChanged();
    }
    // Emitted for every new item, so views can show items created inside open subfolders.
    emit itemCreated(item);
    setStatusMessage((isDirectory ? QStringLiteral("Folder ") : QStringLiteral("File ")) + trimmedName
                     + QStringLiteral(" created."));
    // The new file is empty: nothing to read.
    if (!isDirectory)
        selectFile(targetURL, QString());
    else
        setSelectedTreeItem(item);
    return true;
}

bool CodeIDEModel::canDelete(const std::optional<CodeFileItem>& item) const
{
    if (!item)
        return false;
    // The root itself can never be deleted.
    if (standardized(item->url.toLocalFile()) == standardized(m_rootURL.toLocalFile()))
        return false;
    return isInsideRoot(item->url);
}

bool CodeIDEModel::deleteItem(const CodeFileItem& item)
{
    if (!canDelete(item)) {
        setStatusMessage(QStringLiteral("Select a file or folder inside the project to delete."));
        return false;
    }
    const QString path = item.url.toLocalFile();
    QString error;
    if (!FileSystem::removeTree(path, &error)) {
        setStatusMessage(QStringLiteral("Could not delete item: ") + error);
        return false;
    }
    if (m_loadingFile) {
        // A file being read went with the item: its text is not opened.
        const QString loading = m_loadingURL.toLocalFile();
        // Matching the path or the path plus a slash keeps a sibling such as "a2" from counting as
        // inside "a".
        if (loading == path || loading.startsWith(path + u'/')) {
            // Growing the serial makes finishLoading drop the pending read of the deleted file.
            ++m_selectionSerial;
            setLoadingFile(false);
        }
    }
    if (m_selectedFile) {
        const QString open = m_selectedFile->toLocalFile();
        if (open == path || open.startsWith(path + u'/')) {
            // The open file went with the item; its pending text has nowhere to go.
            clearOpenFile();
        }
    }
    setSelectedDirectory(QUrl::fromLocalFile(parentPath(path)));
    setSelectedTreeItem(std::nullopt);
    // refreshTree replaces the status message, so the deletion message is set after it.
    refreshTree();
    setStatusMessage((item.isDirectory ? QStringLiteral("Folder") : QStringLiteral("File")) + u' ' + item.name()
                     + QStringLiteral(" deleted."));
    return true;
}

void CodeIDEModel::revealInFileManager()
{
    const QString root = m_rootURL.toLocalFile();
    // The callback may run after the model is gone; the guard then skips the status message.
    QPointer<CodeIDEModel> model(this);
    FileManagerReveal::reveal(root, [model, root](const QString& reason) {
        if (model)
            model->setStatusMessage(QStringLiteral("Could not show %1 in a file manager: %2.").arg(root, reason));
    });
}
