#pragma once

#include "app/AppConfig.h"
#include "platform/Collation.h"
#include "platform/FileSystem.h"
#include "workspace/CodeDocumentFile.h"
#include "workspace/CodeFileItem.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class CodeEditorDocument;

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
// That work is the open document's own (CodeDocumentFile); the model forwards to it and reports
// its outcomes.
class CodeIDEModel : public QObject {
    Q_OBJECT

public:
    // Files larger than this are not opened.
    static constexpr qint64 maximumFileSize = CodeDocumentFile::maximumFileSize;
    static constexpr int autosaveDelayMs = CodeDocumentFile::autosaveDelayMs;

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
    bool hasDiskConflict() const;
    // Where the text another program wrote to the file during a save was kept; empty unless the
    // conflict is one of those.
    QString diskConflictCopy() const;
    // The open file was deleted on disk (or is no regular file any more); nothing is written, nor
    // created again, until the user chooses.
    bool isDeletedOnDisk() const;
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
    using DelayTimer = CodeDocumentFile::DelayTimer;
    void setAutosaveTimer(DelayTimer timer);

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
    void setLoadingFile(bool loading);
    // The open document's file side.
    CodeDocumentFile* file() const;
    // The document's text is being replaced as loaded, not edited.
    bool isLoadingContent() const;
    // An edit of the document by the user.
    void documentEdited();
    // A new document holding `text` as loaded (not an edit).
    void replaceDocument(const QString& text, const QString& fileName);
    // `known`: the text of a file the model has just written itself, which is not read again.
    void selectFile(const QUrl& url, const std::optional<QString>& known);
    void refuseFile(const QUrl& url, const QString& message);
    void finishLoading(quint64 serial, const QUrl& url, const CodeDocumentFile::Loaded& loaded);
    // The open file's document can no longer edit it.
    void fileRefused(const QString& message);
    void fileTextTaken(bool changed);
    // Keeps a dirty text that could not be written in the folder of save copies, and lets it go;
    // the copy's path. Nothing, with `error` empty, when there is nothing unsaved; with `error`
    // set when the copy could not be made.
    std::optional<QString> setAsideUnsavedText(QString* error);
    // The message of a text that could be neither saved nor kept.
    QString notKeptMessage(const QString& error) const;
    // Lets go of the open file: nothing open.
    void clearOpenFile();

    Project m_project;
    QUrl m_rootURL;
    QList<CodeFileItem> m_rootItems;
    std::optional<QUrl> m_selectedFile;
    QUrl m_selectedDirectory;
    std::optional<CodeFileItem> m_selectedTreeItem;
    CodeEditorDocument* m_document = nullptr;
    QString m_statusMessage = QStringLiteral("Select a file to start editing.");
    bool m_isEditable = false;
    qint64 m_treeRevision = 0;
    // Handed to each document's file side.
    DelayTimer m_autosaveTimer;
    bool m_isLoadingContent = false;
    // A selection was stopped by a failed save of the text still open.
    bool m_selectionStoppedBySaveFailure = false;
    // Counts selections; a load result of an earlier one is dropped.
    quint64 m_selectionSerial = 0;
    bool m_loadingFile = false;
    QUrl m_loadingURL;
    // The open text was edited while another file was being read.
    bool m_editedWhileLoading = false;
    // Said after the next file's own message (a text set aside on the way).
    QString m_pendingNotice;
    CaseInsensitiveCollation m_collation;
};
