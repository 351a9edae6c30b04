#pragma once

#include "platform/FileSystem.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class CodeEditorDocument;
class QFileSystemWatcher;

// The file side of one open document: the file it was read from, what was last loaded or saved
// there (its stamp, and its hash where the stamp cannot tell), the autosave 0.6 s after the last
// edit, the crash-safe save, and the watch on the file. A change made on disk by another program
// is taken in while the text has no unsaved edit; with unsaved edits nothing is written (the
// file's identity, size and modification time, and its content where they cannot tell, are
// checked before every write) until the user keeps the text or takes the file's, the text here
// then being kept in the folder of save copies.
//
// Outcomes are reported through signals; the owner shows the messages and lets go of a file that
// can no longer be edited (refused()). Main thread only; reading runs off it.
class CodeDocumentFile : public QObject {
    Q_OBJECT

public:
    // Files larger than this are not opened.
    static constexpr qint64 maximumFileSize = 5242880;
    static constexpr int autosaveDelayMs = 600;

    // What waits out the autosave's delay: starts a wait of `ms` milliseconds that calls `fire`
    // once, and returns an object whose deletion cancels it. A single-shot QTimer unless set.
    using DelayTimer = std::function<QObject*(int ms, std::function<void()> fire)>;

    // A file as read for opening.
    struct Loaded {
        bool tooLarge = false;
        // None: unreadable, binary or not UTF-8.
        std::optional<QString> text;
        // The file's own text in a buffer of its own, for the last saved text.
        QString saved;
        FileSystem::FileStamp stamp;
        std::optional<QByteArray> hash;
        // `text` is that of the copy an interrupted in-place save left, newer than the file.
        QString recoveredFrom;
        QStringList repairCopies;
        // Said of a copy older than the file.
        QString copyNotice;
    };
    // Reads the file to open, with what interrupted saves left of it. Any thread.
    static Loaded load(const QString& path);
    // A file whose text is known (just written here), not read again.
    static Loaded known(const QString& path, const QString& text);

    // What the owner knows of the file: its path, how messages name it, whose copies the save
    // copies are, and whether it may still be written (it lies inside the project).
    struct Context {
        QString path;
        QString shownPath;
        QString websiteName;
        QString websiteId;
        std::function<bool()> mayWrite;
    };

    explicit CodeDocumentFile(CodeEditorDocument* document);
    ~CodeDocumentFile() override;

    CodeEditorDocument* document() const { return m_document; }
    // A file is open for editing.
    bool isOpen() const { return !m_context.path.isEmpty(); }
    const QString& path() const { return m_context.path; }

    // The document holds `loaded`'s text: it is the file's, as read (or repaired from a copy).
    // Starts watching the file.
    void open(Context context, const Loaded& loaded);
    // Lets go of the file: its disk state, the wait of an autosave and the watch go.
    void close();

    // Whether the text may differ from the one last loaded or saved (cheap); whether it does.
    bool mayBeDirty() const;
    bool isDirty() const;

    // Writes the text when it differs from what was last loaded or saved. False only when a write
    // was needed and failed (or waits for the user's choice).
    bool save();
    // An edit: saves after the autosave's delay, unless the file on disk differs or is gone.
    void scheduleAutosave();
    void cancelAutosave();
    bool isSavePending() const { return m_saveWorkItem != nullptr; }
    void setAutosaveTimer(DelayTimer timer) { m_autosaveTimer = std::move(timer); }

    bool hasDiskConflict() const { return m_diskConflict.has_value(); }
    QString diskConflictCopy() const { return m_diskConflict ? m_diskConflict->copy : QString(); }
    bool isDeletedOnDisk() const { return m_diskDeleted; }
    // Writes the text here over the file's; a file deleted on disk is made again with it.
    void keepEditorText();
    // Keeps the text here in the folder of save copies, then takes the file's text.
    void takeDiskText();
    // Keeps a dirty text in the folder of save copies and lets it go (nothing is left to write);
    // the copy's path. Nothing, with `error` empty, when there is nothing unsaved; with `error`
    // set when the copy could not be made.
    std::optional<QString> keepUnsavedCopy(QString* error);

    // While another file is being read, changes seen on disk are not looked at.
    void setIgnoringDiskChanges(bool ignoring) { m_ignoringDiskChanges = ignoring; }
    // The file's text from disk is replacing the document's (not an edit).
    bool isTakingText() const { return m_takingText; }

signals:
    void message(const QString& text);
    void diskConflictChanged();
    void deletedOnDiskChanged();
    // The file can no longer be edited (too large, binary, not UTF-8): the owner lets it go and
    // says `message`.
    void refused(const QString& message);
    // The text of the file on disk replaced the document's; `changed` when it differs. Emitted
    // while isTakingText().
    void textTaken(bool changed);

private:
    struct DiskRead;
    static DiskRead readDisk(const QString& path);
    QString text() const;
    void watch(bool rearm);
    // The watcher saw the file or its folder change.
    void noticeDiskChange();
    void finishDiskCheck(quint64 serial, DiskRead read);
    // Decides what a look at the file on disk means: nothing, a reload, a conflict, a deletion.
    void applyDiskRead(DiskRead read);
    void takeLoadedText(QString text, QString saved, const FileSystem::FileStamp& stamp,
                        const std::optional<QByteArray>& hash);
    void forgetDiskState();
    void clearDiskConflict();
    QString diskConflictMessage() const;
    void setDeletedOnDisk(bool deleted);
    // Another program wrote to the file while the text here replaced it.
    void noticeRacedSave(const FileSystem::SaveCheck& check);
    void stopDiskChecks();
    // The name a copy in the folder of save copies takes: the website's name, the file's name,
    // `what` and the time.
    QString copyName(const QString& what) const;

    CodeEditorDocument* m_document;
    Context m_context;
    // The document's revision when its text was last loaded or saved.
    quint64 m_savedRevision = 0;
    QString m_lastSavedContent;
    bool m_takingText = false;
    bool m_ignoringDiskChanges = false;

    QObject* m_saveWorkItem = nullptr;
    DelayTimer m_autosaveTimer;
    // Counts scheduled autosaves; only the latest one's wait saves.
    quint64 m_autosaveSerial = 0;

    // The file as last loaded or written here, and the hash of its content where the stamp cannot
    // tell a later same-length version apart (FileSystem::stampIsAmbiguous).
    std::optional<FileSystem::FileStamp> m_diskStamp;
    std::optional<QByteArray> m_diskHash;
    // The file on disk differs from the unsaved text here: its stamp and text (none when it
    // cannot be edited, `refusal` saying why). When `copy` is set, the text here is the one on
    // disk (with `stamp`), and the other program's text, written during the save, is kept there.
    struct DiskConflict {
        FileSystem::FileStamp stamp;
        std::optional<QByteArray> hash;
        std::optional<QString> text;
        QString saved;
        QString refusal;
        QString copy;
    };
    std::optional<DiskConflict> m_diskConflict;
    // The file is gone from disk (or is no regular file any more).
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
};
