#pragma once

#include "app/AppConfig.h"
#include "platform/Collation.h"
#include "platform/FileSystem.h"
#include "workspace/CodeFileItem.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class CodeEditorDocument;
class QFileSystemWatcher;
class QTimer;

// The model of one project's code workspace: the root folder, the tree listing, the selection,
// the text of the one open file and its autosave, and creating and deleting items. Every
// outcome is reported in `statusMessage`; nothing is raised to the caller. Main thread only; the
// file work is synchronous except reading and decoding a selected file, which runs on a
// background thread (the latest selection wins), and the autosave, 0.6 s after the last edit.
//
// The open file is watched: a change made on disk by another program is taken in while the text
// here has no unsaved edit; with unsaved edits nothing is written (the file's identity, size and
// modification time, and its content where they cannot tell, are checked before every write) until
// the user keeps their text or takes the file's, theirs then being kept in the folder of save
// copies. A text that cannot be written is kept in that folder before the editor lets go of it.
class CodeIDEModel : public QObject {
    Q_OBJECT

public:
    // Files larger than this are not opened.
    static constexpr qint64 maximumFileSize = 5242880;
    static constexpr int autosaveDelayMs = 600;

    explicit CodeIDEModel(const Project& project, QObject* parent = nullptr);
    ~CodeIDEModel() override;

    const Project& project() const { return m_project; }
    const QUrl& rootURL() const { return m_rootURL; }

    const QList<CodeFileItem>& rootItems() const { return m_rootItems; }
    const std::optional<QUrl>& selectedFile() const { return m_selectedFile; }
    const QUrl& selectedDirectory() const { return m_selectedDirectory; }
    const std::optional<CodeFileItem>& selectedTreeItem() const { return m_selectedTreeItem; }
    // The open file's document: its text, line ends and colours, shown and edited by an editor.
    // Each file opened gets a new one; the previous one is deleted later.
    CodeEditorDocument* document() const { return m_document; }
    // The open file's text, gathered from the document.
    QString content() const;
    // Replaces the text (not an edit of the user's). Callers report it with contentChanged().
    void setContent(const QString& content);
    const QString& statusMessage() const { return m_statusMessage; }
    bool isEditable() const { return m_isEditable; }
    qint64 treeRevision() const { return m_treeRevision; }

    void refreshTree();
    // The entries of `folder`: ".git" and symbolic links left out, folders first, then by the
    // locale's case-insensitive order; empty for a folder outside the root or unreadable.
    QList<CodeFileItem> items(const QUrl& folder) const;
    // The path relative to the root; the root's own name for the root.
    QString displayPath(const QUrl& url) const;
    void selectDirectory(const QUrl& url);
    // Checks the file on the main thread, then reads and decodes it on a background thread; the
    // result is applied on the main thread unless another file was selected meanwhile.
    void selectFile(const QUrl& url);
    // A file selected with selectFile() is still being read.
    bool isLoadingFile() const { return m_loadingFile; }
    // Writes the open file when its text differs from what was last loaded or saved. False only
    // when a write was needed and failed.
    bool saveNow();
    // An edit of `content`: schedules the autosave.
    void contentChanged();
    // Saves for the last time before the editor lets go of the text (the workspace closes, the
    // application quits): a text that cannot be written is kept in the folder of save copies.
    // False when even that failed: the text is only here, and the status says so.
    bool saveBeforeClosing();

    // The open file changed on disk while the text here had unsaved edits (or another program
    // wrote to it while it was being saved); nothing is written until the user chooses.
    bool hasDiskConflict() const { return m_diskConflict.has_value(); }
    // Where the text another program wrote to the file during a save was kept; empty unless the
    // conflict is one of those.
    QString diskConflictCopy() const { return m_diskConflict ? m_diskConflict->copy : QString(); }
    // The open file was deleted on disk (or is no regular file any more); nothing is written, nor
    // created again, until the user chooses.
    bool isDeletedOnDisk() const { return m_diskDeleted; }
    // Writes the text here over the file's; a file deleted on disk is made again with it.
    void keepEditorText();
    // Keeps the text here in the folder of save copies, then takes the file's text.
    void takeDiskText();
    // Closes the open file; unsaved text is kept in the folder of save copies first. False when it
    // could not be kept: the file stays open.
    bool closeFile();

    // Creates the item in the selected folder; the tree shows it in place (itemCreated).
    bool createItem(const QString& name, bool isDirectory);
    bool canDelete(const std::optional<CodeFileItem>& item) const;
    bool deleteItem(const CodeFileItem& item);
    // Shows the root folder in the desktop's file manager; when nothing shows it, the status
    // says why.
    void revealInFileManager();

    // Whether an autosave is scheduled.
    bool isSavePending() const;

    // What waits out the autosave's delay: starts a wait of `ms` milliseconds that calls `fire`
    // once, and returns an object whose deletion cancels it. A single-shot QTimer unless set;
    // tests set their own to move time by hand.
    using DelayTimer = std::function<QObject*(int ms, std::function<void()> fire)>;
    void setAutosaveTimer(DelayTimer timer) { m_autosaveTimer = std::move(timer); }

    // The listing order: folders first, then by the locale's case-insensitive order of names.
    bool listsBefore(const CodeFileItem& a, const CodeFileItem& b) const;

signals:
    void rootItemsChanged();
    void selectedFileChanged();
    void selectedDirectoryChanged();
    void selectedTreeItemChanged();
    // `content` changed (an edit, a load, or clearing).
    void contentTextChanged();
    // Another document holds the open file's text.
    void documentChanged();
    void statusMessageChanged();
    void isEditableChanged();
    void treeRevisionChanged();
    void diskConflictChanged();
    void deletedOnDiskChanged();
    // An item was created; when it lies in the root, `rootItems` lists it already.
    void itemCreated(const CodeFileItem& item);

private:
    bool isInsideRoot(const QUrl& url) const;
    void setRootItems(const QList<CodeFileItem>& items);
    void setSelectedFile(const std::optional<QUrl>& url);
    void setSelectedDirectory(const QUrl& url);
    void setSelectedTreeItem(const std::optional<CodeFileItem>& item);
    void setStatusMessage(const QString& message);
    void setIsEditable(bool editable);
    void setTreeRevision(qint64 revision);
    void cancelAutosave();
    // An edit of the document by the user.
    void documentEdited();
    // The document takes `text` as loaded (not an edit); a new document when `fresh`.
    void replaceDocumentText(const QString& text, bool fresh, const QString& fileName);
    // Whether the text may differ from the one last loaded or saved (cheap; isDirty() tells).
    bool mayBeDirty() const;
    // `known`: the text of a file the model has just written itself, which is not read again.
    void selectFile(const QUrl& url, const std::optional<QString>& known);
    void refuseFile(const QUrl& url, const QString& message);
    struct LoadedFile;
    // Reads the file to open, off the main thread, with what interrupted saves left of it.
    static LoadedFile load(const QString& path);
    void finishLoading(quint64 serial, const QUrl& url, const LoadedFile& loaded);
    bool isDirty() const;
    // Writes the open file; `force` also when its text is the one last loaded or saved.
    bool writeOpenFile(bool force);
    // The open file's text, taken as loaded from disk with `stamp` (and `hash`, see m_diskHash).
    void takeLoadedText(QString text, QString saved, const FileSystem::FileStamp& stamp,
                        const std::optional<QByteArray>& hash);
    void watchOpenFile(bool rearm);
    // The watcher saw the file or its folder change.
    void noticeDiskChange();
    struct DiskRead;
    static DiskRead readDisk(const QString& path);
    void finishDiskCheck(quint64 serial, DiskRead read);
    // Decides what a look at the open file on disk means: nothing, a reload, a conflict, a deletion.
    void applyDiskRead(DiskRead read);
    void clearDiskConflict();
    QString diskConflictMessage() const;
    // Keeps a dirty text that could not be written in the folder of save copies, and lets it go;
    // the copy's path. Nothing, with `error` empty, when there is nothing unsaved; with `error`
    // set when the copy could not be made.
    std::optional<QString> setAsideUnsavedText(QString* error);
    // The message of a text that could be neither saved nor kept.
    QString notKeptMessage(const QString& error) const;
    // The name a copy in the folder of save copies takes: the website's name, the open file's
    // name, `what` and the time.
    QString copyName(const QString& what) const;
    void setDeletedOnDisk(bool deleted);
    // Another program wrote to the file while the text here replaced it (see SaveCheck::raced).
    void noticeRacedSave(const FileSystem::SaveCheck& check);
    // Lets go of the open file: nothing open.
    void clearOpenFile();
    void forgetDiskState();

    Project m_project;
    QUrl m_rootURL;
    QList<CodeFileItem> m_rootItems;
    std::optional<QUrl> m_selectedFile;
    QUrl m_selectedDirectory;
    std::optional<CodeFileItem> m_selectedTreeItem;
    CodeEditorDocument* m_document = nullptr;
    // The document's revision when its text was last loaded or saved.
    quint64 m_savedRevision = 0;
    QString m_statusMessage = QStringLiteral("Select a file to start editing.");
    bool m_isEditable = false;
    qint64 m_treeRevision = 0;
    QObject* m_saveWorkItem = nullptr;
    DelayTimer m_autosaveTimer;
    // Counts scheduled autosaves; only the latest one's wait saves.
    quint64 m_autosaveSerial = 0;
    bool m_isLoadingContent = false;
    QString m_lastSavedContent;
    // A selection was stopped by a failed save of the text still open.
    bool m_selectionStoppedBySaveFailure = false;
    // Counts selections; a load result of an earlier one is dropped.
    quint64 m_selectionSerial = 0;
    bool m_loadingFile = false;
    QUrl m_loadingURL;
    // The open text was edited while another file was being read.
    bool m_editedWhileLoading = false;

    // The open file as last loaded or written here, and the hash of its content where the stamp
    // cannot tell a later same-length version apart (FileSystem::stampIsAmbiguous).
    std::optional<FileSystem::FileStamp> m_diskStamp;
    std::optional<QByteArray> m_diskHash;
    // The file on disk differs from the unsaved text here: its stamp and text (none when it
    // cannot be edited, `refusal` saying why).
    // When `copy` is set, the text here is the one on disk (with `stamp`), and the other
    // program's text, written during the save, is kept there.
    struct DiskConflict {
        FileSystem::FileStamp stamp;
        std::optional<QByteArray> hash;
        std::optional<QString> text;
        QString saved;
        QString refusal;
        QString copy;
    };
    std::optional<DiskConflict> m_diskConflict;
    // The open file is gone from disk (or is no regular file any more).
    bool m_diskDeleted = false;
    // A look at the file on disk off the main thread; a later one supersedes it.
    quint64 m_diskCheckSerial = 0;
    bool m_diskCheckRunning = false;
    bool m_diskCheckAgain = false;
    QFileSystemWatcher* m_watcher = nullptr;
    // Copies of an interrupted save whose text is open; removed once a save of the file is synced.
    QStringList m_repairCopies;
    // The file on disk does not hold `m_lastSavedContent` (torn, or written over by the user's
    // choice): the next save writes whatever the text.
    bool m_mustWrite = false;
    // A clean-up of stale temporary files after a save is running.
    std::shared_ptr<std::atomic_bool> m_cleaningUp = std::make_shared<std::atomic_bool>(false);
    // Said after the next file's own message (a text set aside on the way).
    QString m_pendingNotice;
    CaseInsensitiveCollation m_collation;
};
