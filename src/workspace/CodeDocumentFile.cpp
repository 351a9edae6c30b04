#include "workspace/CodeDocumentFile.h"

#include "platform/Dispatch.h"
#include "platform/Text.h"
#include "workspace/CodeEditorDocument.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

QString parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// The decoded text of a file as the editor takes it, with room to grow, so that a keystroke inserts
// in place, and the same text in a buffer of its own for the last saved text, so that the first
// keystroke does not copy the whole text away from it. Made off the main thread.
void makeEditable(const QString& decoded, QString* text, QString* saved)
{
    QString editable;
    editable.reserve(decoded.size() + decoded.size() / 32 + 16);
    editable.append(QStringView(decoded));
    *saved = decoded;
    *text = std::move(editable);
}

std::optional<QString> decodedText(const FileSystem::ReadResult& read)
{
    if (read.outcome != FileSystem::ReadOutcome::ok || read.bytes.contains('\0'))
        return std::nullopt;
    return Text::decodeUtf8(read.bytes);
}

// `name` fit to stand in a file name: no "/", no control characters, no leading dot, at most
// `limit` characters.
QString fileNamePart(const QString& name, qsizetype limit)
{
    QString part;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        part += u == u'/' || u < 0x20 || u == 0x7f ? QChar(u'_') : c;
    }
    part = Text::trimmed(part);
    while (part.startsWith(u'.'))
        part.remove(0, 1);
    if (part.size() > limit) {
        part.truncate(limit);
        if (part.back().isHighSurrogate())
            part.chop(1);
    }
    return part;
}

qint64 nowNs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000000;
}

const QString& tooLargeMessage()
{
    static const QString message = QStringLiteral("File is larger than 5 MB and was not opened.");
    return message;
}

const QString& notEditableMessage()
{
    static const QString message = QStringLiteral("Binary or non-UTF-8 files cannot be edited.");
    return message;
}

} // namespace

struct CodeDocumentFile::DiskRead {
    // None: no regular file there.
    std::optional<FileSystem::FileStamp> stamp;
    std::optional<QByteArray> hash;
    bool tooLarge = false;
    std::optional<QString> text;
    QString saved;
};

CodeDocumentFile::CodeDocumentFile(CodeEditorDocument* document)
    : QObject(document)
    , m_document(document)
{
    m_savedRevision = m_document->revision();
}

CodeDocumentFile::~CodeDocumentFile() = default;

QString CodeDocumentFile::text() const { return m_document->text(); }

// ---- Loading ----------------------------------------------------------------------------------

CodeDocumentFile::Loaded CodeDocumentFile::load(const QString& path)
{
    Loaded loaded;
    // What interrupted saves of this file left behind while writing their temporary files.
    FileSystem::removeStaleTemporaries(path);
    const FileSystem::ReadResult read = FileSystem::readRegularFile(path, maximumFileSize);
    loaded.tooLarge = read.outcome == FileSystem::ReadOutcome::tooLarge;
    loaded.stamp = read.stamp;
    loaded.hash = read.hash;
    const std::optional<QString> decoded = decodedText(read);
    if (decoded) {
        QString text;
        makeEditable(*decoded, &text, &loaded.saved);
        loaded.text = std::move(text);
    }
    if (read.outcome != FileSystem::ReadOutcome::ok)
        return loaded;

    const QList<FileSystem::LeftCopy> copies = FileSystem::leftSaveCopies(path);
    if (copies.isEmpty())
        return loaded;
    const auto newest = std::max_element(copies.cbegin(), copies.cend(),
                                         [](const auto& a, const auto& b) { return a.modified < b.modified; });
    // A copy not older than the file holds the text an in-place save was writing when it was
    // interrupted: the file is torn, or still has the text before.
    if (newest->modified >= read.stamp.modified) {
        const std::optional<QString> copyText = decodedText(FileSystem::readRegularFile(newest->path, maximumFileSize));
        if (copyText) {
            QStringList paths;
            for (const FileSystem::LeftCopy& copy : copies)
                paths.append(copy.path);
            if (decoded && *decoded == *copyText) {
                // The save had written the whole file: its copies have nothing more to give.
                for (const QString& copy : paths)
                    FileSystem::removeTree(copy, nullptr);
                return loaded;
            }
            QString text;
            QString unused;
            makeEditable(*copyText, &text, &unused);
            loaded.text = std::move(text);
            loaded.recoveredFrom = newest->path;
            loaded.repairCopies = paths;
            return loaded;
        }
    }
    loaded.copyNotice = QStringLiteral(" An interrupted save left a copy of its text in ") + copies.first().path + u'.';
    return loaded;
}

CodeDocumentFile::Loaded CodeDocumentFile::known(const QString& path, const QString& text)
{
    Loaded loaded;
    loaded.text = text;
    loaded.saved = text;
    loaded.stamp = FileSystem::stampOf(path).value_or(FileSystem::FileStamp());
    if (FileSystem::stampIsAmbiguous(loaded.stamp, nowNs()))
        loaded.hash = FileSystem::contentHash(text.toUtf8());
    return loaded;
}

void CodeDocumentFile::open(Context context, const Loaded& loaded)
{
    m_context = std::move(context);
    m_lastSavedContent = loaded.saved;
    m_savedRevision = loaded.text && loaded.saved == *loaded.text ? m_document->revision() : ~quint64(0);
    m_diskStamp = loaded.stamp;
    m_diskHash = loaded.hash;
    m_repairCopies = loaded.repairCopies;
    m_mustWrite = !loaded.recoveredFrom.isEmpty();
    watch(true);
}

void CodeDocumentFile::close()
{
    cancelAutosave();
    forgetDiskState();
    m_context = Context();
    m_lastSavedContent.clear();
    watch(false);
}

// ---- State ------------------------------------------------------------------------------------

bool CodeDocumentFile::mayBeDirty() const { return m_mustWrite || m_document->revision() != m_savedRevision; }

bool CodeDocumentFile::isDirty() const
{
    if (m_mustWrite)
        return true;
    if (m_document->revision() == m_savedRevision)
        return false;
    // Most edits change the length: told without gathering the text.
    if (m_document->textLength() != m_lastSavedContent.size())
        return true;
    return text() != m_lastSavedContent;
}

void CodeDocumentFile::stopDiskChecks()
{
    ++m_diskCheckSerial;
    m_diskCheckRunning = false;
    m_diskCheckAgain = false;
}

void CodeDocumentFile::forgetDiskState()
{
    m_diskStamp.reset();
    m_diskHash.reset();
    clearDiskConflict();
    setDeletedOnDisk(false);
    stopDiskChecks();
    m_repairCopies.clear();
    m_mustWrite = false;
}

void CodeDocumentFile::clearDiskConflict()
{
    if (!m_diskConflict)
        return;
    m_diskConflict.reset();
    emit diskConflictChanged();
}

QString CodeDocumentFile::diskConflictMessage() const
{
    if (m_diskConflict && !m_diskConflict->copy.isEmpty())
        return m_context.shownPath + QStringLiteral(" was written by another program while it was being saved; its text was kept in ")
            + m_diskConflict->copy + QStringLiteral(": choose Keep My Text or Take File's Text.");
    return m_context.shownPath
        + QStringLiteral(" changed on disk while it had unsaved edits: choose Keep My Text or Take File's Text.");
}

void CodeDocumentFile::setDeletedOnDisk(bool deleted)
{
    if (deleted == m_diskDeleted)
        return;
    m_diskDeleted = deleted;
    emit deletedOnDiskChanged();
}

// ---- Changes on disk --------------------------------------------------------------------------

void CodeDocumentFile::watch(bool rearm)
{
    QString file;
    QString folder;
    if (isOpen()) {
        file = m_context.path;
        folder = parentPath(file);
    }
    if (!m_watcher) {
        if (file.isEmpty())
            return;
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &CodeDocumentFile::noticeDiskChange);
        // The folder tells of a file put in the file's place, or of the file coming back.
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &CodeDocumentFile::noticeDiskChange);
    }
    // `rearm`: the file at the path may be another one now (a save renames a new file over it).
    for (const QString& watched : m_watcher->files()) {
        if (watched != file || rearm)
            m_watcher->removePath(watched);
    }
    for (const QString& watched : m_watcher->directories()) {
        if (watched != folder)
            m_watcher->removePath(watched);
    }
    if (file.isEmpty())
        return;
    if (!m_watcher->files().contains(file) && FileSystem::entryExists(file))
        m_watcher->addPath(file);
    if (!m_watcher->directories().contains(folder) && FileSystem::entryExists(folder))
        m_watcher->addPath(folder);
}

void CodeDocumentFile::noticeDiskChange()
{
    if (!isOpen() || m_ignoringDiskChanges)
        return;
    // A file replaced by renaming another over it is a new file: the watcher lost the old one.
    watch(false);
    if (m_diskCheckRunning) {
        m_diskCheckAgain = true;
        return;
    }
    const QString path = m_context.path;
    const std::optional<FileSystem::FileStamp> now = FileSystem::stampOf(path);
    if (!now) {
        if (!m_diskDeleted)
            applyDiskRead(DiskRead());
        return;
    }
    const std::optional<FileSystem::FileStamp> known = m_diskConflict ? std::optional(m_diskConflict->stamp) : m_diskStamp;
    // A stamp that cannot tell a same-length change in the same second is no answer: the file is
    // read.
    const bool ambiguous = m_diskConflict ? m_diskConflict->hash.has_value() : m_diskHash.has_value();
    if (now == known && !m_diskDeleted && !ambiguous)
        return;
    m_diskCheckRunning = true;
    const quint64 serial = ++m_diskCheckSerial;
    QPointer<CodeDocumentFile> guard(this);
    Dispatch::userInitiated([guard, serial, path]() {
        DiskRead read = readDisk(path);
        // Handed on, not copied: the editor takes a text no one else holds without copying it.
        Dispatch::main<CodeDocumentFile>(guard, [serial, read = std::move(read)](CodeDocumentFile* file) mutable {
            file->finishDiskCheck(serial, std::move(read));
        });
    });
}

CodeDocumentFile::DiskRead CodeDocumentFile::readDisk(const QString& path)
{
    DiskRead result;
    const FileSystem::ReadResult read = FileSystem::readRegularFile(path, maximumFileSize);
    if (read.outcome == FileSystem::ReadOutcome::failed) {
        result.stamp = FileSystem::stampOf(path);
        return result;
    }
    result.stamp = read.stamp;
    result.hash = read.hash;
    result.tooLarge = read.outcome == FileSystem::ReadOutcome::tooLarge;
    if (const std::optional<QString> decoded = decodedText(read)) {
        QString text;
        makeEditable(*decoded, &text, &result.saved);
        result.text = std::move(text);
    }
    return result;
}

void CodeDocumentFile::finishDiskCheck(quint64 serial, DiskRead read)
{
    if (serial != m_diskCheckSerial)
        return;
    m_diskCheckRunning = false;
    if (!isOpen())
        return;
    // Changed again while it was read: looked at afresh.
    if (FileSystem::stampOf(m_context.path) != read.stamp) {
        m_diskCheckAgain = false;
        noticeDiskChange();
        return;
    }
    applyDiskRead(std::move(read));
    if (std::exchange(m_diskCheckAgain, false))
        noticeDiskChange();
}

void CodeDocumentFile::applyDiskRead(DiskRead read)
{
    const QString shown = m_context.shownPath;
    if (!read.stamp) {
        // Gone, or no regular file any more: said once; nothing is written, nor created again,
        // until the user chooses.
        clearDiskConflict();
        cancelAutosave();
        if (!m_diskDeleted) {
            setDeletedOnDisk(true);
            emit message(shown + QStringLiteral(" was deleted on disk."));
        }
        return;
    }
    const bool wasDeleted = m_diskDeleted;
    setDeletedOnDisk(false);
    if (read.text && *read.text == m_lastSavedContent && !m_mustWrite) {
        // The text on disk is still the one last loaded or saved here (touched, or written back):
        // unsaved edits are saved again as usual.
        m_diskStamp = *read.stamp;
        m_diskHash = read.hash;
        if (m_diskConflict || wasDeleted) {
            clearDiskConflict();
            scheduleAutosave();
        }
        return;
    }
    cancelAutosave();
    if (!isDirty()) {
        if (read.tooLarge)
            emit refused(tooLargeMessage());
        else if (!read.text)
            emit refused(notEditableMessage());
        else {
            takeLoadedText(std::move(*read.text), std::move(read.saved), *read.stamp, read.hash);
            emit message(shown + QStringLiteral(" changed on disk and was reloaded."));
        }
        return;
    }
    // Unsaved edits here: the other program's text is not written over, nor is the text here lost.
    const bool was = m_diskConflict.has_value();
    m_diskConflict = DiskConflict{*read.stamp, read.hash, std::move(read.text), std::move(read.saved),
                                  read.tooLarge ? tooLargeMessage() : notEditableMessage(), QString()};
    if (!was)
        emit diskConflictChanged();
    emit message(diskConflictMessage());
}

void CodeDocumentFile::takeLoadedText(QString text, QString saved, const FileSystem::FileStamp& stamp,
                                      const std::optional<QByteArray>& hash)
{
    m_takingText = true;
    const bool changed = text != this->text();
    if (changed)
        m_document->setText(text);
    m_savedRevision = saved != text ? ~quint64(0) : m_document->revision();
    m_lastSavedContent = std::move(saved);
    m_diskStamp = stamp;
    m_diskHash = hash;
    setDeletedOnDisk(false);
    m_mustWrite = false;
    m_repairCopies.clear();
    clearDiskConflict();
    emit textTaken(changed);
    m_takingText = false;
}

void CodeDocumentFile::keepEditorText()
{
    if (m_diskDeleted && isOpen() && !m_diskConflict) {
        // The user's choice: the file is made again with the text here.
        const QString path = m_context.path;
        if (FileSystem::stampOf(path)) {
            // Back on disk meanwhile: taken as any change.
            applyDiskRead(readDisk(path));
            return;
        }
        const QString current = text();
        QString error;
        FileSystem::SaveCheck check;
        if (!FileSystem::createFileWithContent(path, current.toUtf8(), &error, &check)) {
            if (FileSystem::stampOf(path))
                applyDiskRead(readDisk(path));
            else
                emit message(QStringLiteral("Could not save file: ") + error);
            return;
        }
        setDeletedOnDisk(false);
        m_diskStamp = check.written;
        m_diskHash = check.writtenHash;
        m_mustWrite = false;
        stopDiskChecks();
        m_lastSavedContent = current;
        m_savedRevision = m_document->revision();
        watch(true);
        emit message(QStringLiteral("Saved ") + m_context.shownPath + u'.');
        return;
    }
    if (!m_diskConflict)
        return;
    const DiskConflict conflict = *m_diskConflict;
    clearDiskConflict();
    if (!conflict.copy.isEmpty()) {
        // The text here is the one on disk already; the other program's stays in its copy.
        scheduleAutosave();
        if (!isSavePending())
            emit message(QStringLiteral("Saved ") + m_context.shownPath + u'.');
        return;
    }
    // The text on disk is the one to write over: the save compares with it.
    m_diskStamp = conflict.stamp;
    m_diskHash = conflict.hash;
    m_lastSavedContent = conflict.text ? conflict.saved : QString();
    m_savedRevision = ~quint64(0);
    m_mustWrite = !conflict.text;
    save();
}

void CodeDocumentFile::takeDiskText()
{
    if (!m_diskConflict || !isOpen())
        return;
    QString error;
    const std::optional<QString> copy = FileSystem::writeNewFile(FileSystem::saveCopyFolder(), copyName(QStringLiteral("unsaved")),
                                                                 text().toUtf8(), &error);
    if (!copy) {
        emit message(QStringLiteral("Could not keep a copy of your text: ") + error);
        return;
    }
    DiskConflict conflict = std::move(*m_diskConflict);
    clearDiskConflict();
    const QString kept = QStringLiteral(" Your text was kept in ") + *copy + u'.';
    cancelAutosave();
    const QString path = m_context.path;
    if (!conflict.copy.isEmpty()) {
        // The other program's text, written during a save, goes back into the file.
        const FileSystem::ReadResult theirs = FileSystem::readRegularFile(conflict.copy, std::numeric_limits<qint32>::max());
        FileSystem::SaveCheck check;
        check.expected = conflict.stamp;
        check.expectedHash = conflict.hash;
        if (theirs.outcome != FileSystem::ReadOutcome::ok || !FileSystem::saveExistingFile(path, theirs.bytes, &error, &check)) {
            if (theirs.outcome != FileSystem::ReadOutcome::ok)
                error = QStringLiteral("the copy at ") + conflict.copy + QStringLiteral(" cannot be read");
            // The file keeps the text here, the copy the other program's.
            emit message(QStringLiteral("Could not save file: ") + error + u'.' + kept);
            return;
        }
        conflict.stamp = check.written;
        conflict.hash = check.writtenHash;
        watch(true);
    }
    if (!conflict.text) {
        emit refused(conflict.refusal + kept);
        return;
    }
    const QString shown = m_context.shownPath;
    takeLoadedText(std::move(*conflict.text), std::move(conflict.saved), conflict.stamp, conflict.hash);
    emit message(shown + QStringLiteral(" now has the text of the file on disk.") + kept);
}

QString CodeDocumentFile::copyName(const QString& what) const
{
    const QString fileName = QFileInfo(m_context.path).fileName();
    const QFileInfo info(fileName);
    const bool hasBase = !info.completeBaseName().isEmpty();
    const QString suffixPart = hasBase ? fileNamePart(info.suffix(), 32) : QString();
    const QString extension = suffixPart.isEmpty() ? QString() : u'.' + suffixPart;
    QString base = fileNamePart(hasBase ? info.completeBaseName() : fileName, 200);
    // Copies of files of one name from different websites are told apart by the website's name.
    QString website = fileNamePart(m_context.websiteName, 60);
    if (website.isEmpty())
        website = fileNamePart(m_context.websiteId, 60);
    const QString prefix = website.isEmpty() ? QString() : website + QStringLiteral(" - ");
    const QString suffix = QStringLiteral(" (") + what + u' '
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")) + u')' + extension;
    // Within the file-name limit, with room for the number a second copy of the same second takes.
    constexpr qsizetype limit = 255 - 8;
    while (!base.isEmpty() && QFile::encodeName(prefix + base + suffix).size() > limit) {
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return prefix + base + suffix;
}

std::optional<QString> CodeDocumentFile::keepUnsavedCopy(QString* error)
{
    error->clear();
    if (!isOpen() || !isDirty())
        return std::nullopt;
    const QString text = this->text();
    const std::optional<QString> copy =
        FileSystem::writeNewFile(FileSystem::saveCopyFolder(), copyName(QStringLiteral("unsaved")), text.toUtf8(), error);
    if (!copy) {
        if (error->isEmpty())
            *error = QStringLiteral("Unknown error");
        return std::nullopt;
    }
    // The text is safe: nothing is left to write.
    cancelAutosave();
    clearDiskConflict();
    m_lastSavedContent = text;
    m_savedRevision = m_document->revision();
    m_mustWrite = false;
    return copy;
}

void CodeDocumentFile::noticeRacedSave(const FileSystem::SaveCheck& check)
{
    const QString shown = m_context.shownPath;
    if (check.racedCopy.isEmpty()) {
        // Nothing to choose from: the other program's text is gone with the file it wrote to.
        emit message(QStringLiteral("Could not keep the text another program wrote to ") + shown
                     + QStringLiteral(" while it was being saved: ") + check.racedCopyError + u'.');
        return;
    }
    const FileSystem::ReadResult read = FileSystem::readRegularFile(check.racedCopy, maximumFileSize);
    DiskConflict conflict;
    conflict.stamp = check.written;
    conflict.hash = check.writtenHash;
    conflict.copy = check.racedCopy;
    conflict.refusal = read.outcome == FileSystem::ReadOutcome::tooLarge ? tooLargeMessage() : notEditableMessage();
    if (const std::optional<QString> decoded = decodedText(read)) {
        QString text;
        makeEditable(*decoded, &text, &conflict.saved);
        conflict.text = std::move(text);
    }
    const bool was = m_diskConflict.has_value();
    m_diskConflict = std::move(conflict);
    if (!was)
        emit diskConflictChanged();
    emit message(diskConflictMessage());
}

// ---- Saving -----------------------------------------------------------------------------------

void CodeDocumentFile::cancelAutosave()
{
    if (m_saveWorkItem) {
        if (auto* timer = qobject_cast<QTimer*>(m_saveWorkItem))
            timer->stop();
        m_saveWorkItem->deleteLater();
        m_saveWorkItem = nullptr;
    }
}

bool CodeDocumentFile::save()
{
    const bool wasPending = isSavePending();
    cancelAutosave();
    if (!isOpen() || (m_context.mayWrite && !m_context.mayWrite()))
        return true;
    const QString shown = m_context.shownPath;
    if (m_diskConflict) {
        emit message(diskConflictMessage());
        return false;
    }
    const QString path = m_context.path;
    // Text already on disk is not written again: a change made to the file meanwhile stays.
    if (!isDirty()) {
        if (wasPending)
            emit message(QStringLiteral("Saved ") + shown + u'.');
        return true;
    }
    // A change made on disk since the file was loaded or saved here is not written over. The
    // save checks again as it writes.
    const std::optional<FileSystem::FileStamp> onDisk = FileSystem::stampOf(path);
    const bool gone = !onDisk && !m_diskDeleted && !FileSystem::entryExists(path);
    if (gone || (onDisk && (m_diskDeleted || (m_diskStamp && *onDisk != *m_diskStamp)))) {
        applyDiskRead(readDisk(path));
        if (m_diskConflict || !isOpen())
            return false;
    }
    if (m_diskDeleted) {
        // Not made again but by the user's choice.
        emit message(shown + QStringLiteral(" was deleted on disk."));
        return false;
    }
    const QByteArray bytes = text().toUtf8();
    QString error;
    FileSystem::SaveCheck check;
    check.expected = m_diskStamp;
    check.expectedHash = m_diskHash;
    check.raceCopyName = copyName(QStringLiteral("written during a save"));
    bool saved = FileSystem::saveExistingFile(path, bytes, &error, &check);
    if (!saved && check.changedOnDisk) {
        // Changed between the look and the write.
        applyDiskRead(readDisk(path));
        if (m_diskConflict || m_diskDeleted || !isOpen())
            return false;
        const QString raceCopyName = check.raceCopyName;
        check = FileSystem::SaveCheck();
        check.expected = m_diskStamp;
        check.expectedHash = m_diskHash;
        check.raceCopyName = raceCopyName;
        saved = FileSystem::saveExistingFile(path, bytes, &error, &check);
    }
    if (!saved) {
        if (!FileSystem::stampOf(path) && !FileSystem::entryExists(path)) {
            // Gone between the look and the write.
            applyDiskRead(DiskRead());
            return false;
        }
        emit message(QStringLiteral("Could not save file: ") + error);
        return false;
    }
    m_diskStamp = check.written;
    m_diskHash = check.writtenHash;
    setDeletedOnDisk(false);
    m_mustWrite = false;
    // A look at the file begun before this save has nothing to tell.
    stopDiskChecks();
    watch(true);
    m_lastSavedContent = text();
    m_savedRevision = m_document->revision();
    // The copies of an interrupted save go once the file holds a whole text, synced.
    for (const QString& copy : std::exchange(m_repairCopies, QStringList()))
        FileSystem::removeTree(copy, nullptr);
    // Temporary files that other, interrupted saves of the file left behind go too, off the main
    // thread.
    if (!m_cleaningUp->exchange(true)) {
        Dispatch::utility([path, busy = m_cleaningUp]() {
            FileSystem::removeStaleTemporaries(path);
            busy->store(false);
        });
    }
    if (check.raced) {
        // Another program wrote to the file while it was replaced: its text is in a copy, and the
        // user chooses as for any change on disk.
        noticeRacedSave(check);
        return !m_diskConflict;
    }
    emit message(QStringLiteral("Saved ") + shown + u'.');
    return true;
}

void CodeDocumentFile::scheduleAutosave()
{
    // While the file on disk differs, or is gone, nothing is saved until the user chooses.
    if (m_takingText || !isOpen() || m_diskConflict || m_diskDeleted || !mayBeDirty())
        return;
    cancelAutosave();
    const quint64 serial = ++m_autosaveSerial;
    QPointer<CodeDocumentFile> weak(this);
    auto fire = [weak, serial]() {
        // Only the latest wait saves, and only while it is not cancelled.
        CodeDocumentFile* file = weak.data();
        if (file && file->m_saveWorkItem && file->m_autosaveSerial == serial)
            file->save();
    };
    if (m_autosaveTimer) {
        m_saveWorkItem = m_autosaveTimer(autosaveDelayMs, std::move(fire));
    } else {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, timer, std::move(fire));
        timer->start(autosaveDelayMs);
        m_saveWorkItem = timer;
    }
    if (m_saveWorkItem)
        m_saveWorkItem->setParent(this);
    emit message(QStringLiteral("Saving..."));
}
