// The file layer on Windows, built with MinGW-w64 and run under Wine: a replacement that never
// leaves its name empty and leaves the old file alone when the copy fails, backups and restores
// that keep contents, attributes and the last-write time, removal of the recorded entry only,
// held directories, links refused on the way down or followed where they can be trusted, and the
// rule that tells which can. Plain C++ without Qt, like the code it checks; each case prints
// "PASS name", "SKIP name: why" or "FAIL name: why".

#include "fileops.h"
#include "win32_test.h"

#include <windows.h>

#include <sddl.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Win32Test;
using Platform::Directory;
using Platform::EntryInfo;
using Platform::EntryType;
using Platform::FileError;
using Platform::PreparedFile;

namespace {

// Last-write times in FILETIME ticks, both with a fraction of a second that a copy must keep.
constexpr std::int64_t oldTime = 126000000001234567;    // in the year 2000
constexpr std::int64_t sourceTime = 127000000007654321; // in 2003

// The attributes the cases compare; Windows sets the archive attribute on every write.
constexpr DWORD comparedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;

// The layer's own codes are negative. expectError relies on that to tell them from Windows codes,
// and so does the case body for describeFileError, so a row can hold either kind in one int.
constexpr int notRegularFile = Platform::FileErrorCode::NotRegularFile;
constexpr int changed = Platform::FileErrorCode::Changed;
constexpr int untrustedLink = Platform::FileErrorCode::UntrustedLink;
constexpr int stoppedOnLink = 681; // ERROR_STOPPED_ON_SYMLINK, which the MinGW-w64 headers lack

// The two texts differ in length as well as in wording. A restore that wrote the old text over the
// new one and left the longer tail behind would therefore fail the comparison, as would a
// replacement that stopped at the old length.
const std::string oldContents = "the old contents\r\n";
const std::string newContents = "new contents, longer than the old ones\r\n";

// Splits a 64-bit tick count into the two 32-bit halves of a FILETIME, and ticksOf puts them
// together again. The count is made unsigned before it is shifted and masked. A count of 2^32 + 2,
// for example, gives the low half 2 and the high half 1.
FILETIME fileTime(std::int64_t ticks)
{
    return FILETIME{DWORD(std::uint64_t(ticks) & 0xFFFFFFFF), DWORD(std::uint64_t(ticks) >> 32)};
}

std::int64_t ticksOf(const FILETIME &time)
{
    // The high half is widened to 64 bits before the shift, because shifting a 32-bit value by 32
    // places is undefined. High 1 and low 2 give 2^32 + 2 again.
    return std::int64_t((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// The layer's own text, which has the system's number in it.
std::string errorText(const FileError &error)
{
    return '"' + Platform::describeFileError(error) + '"';
}

// The portable predicates an error answers to, joined by "+"; "none" for none of them.
std::string kindsOf(const FileError &error)
{
    // The order of this table is the order of the names in the result. An expected string that
    // names several predicates has to follow it, since expectError compares the whole text.
    const std::pair<bool, const char *> kinds[] = {
        {error.notFound(), "notFound"},
        {error.alreadyExists(), "alreadyExists"},
        {error.accessDenied(), "accessDenied"},
        {error.inUse(), "inUse"},
        {error.notRegularFile(), "notRegularFile"},
        {error.changed(), "changed"},
    };
    std::string text;
    // The plus sign is put before a name only when the text already holds one, so notFound
    // together with inUse gives "notFound+inUse" with nothing before or after. The whole table is
    // walked, so that a predicate which answers by mistake shows up beside the right one.
    for (const auto &[holds, name] : kinds)
        if (holds)
            text += (text.empty() ? "" : "+") + std::string(name);
    return text.empty() ? "none" : text;
}

// Whether error is the number expected, in the Windows numbering or, negative, the layer's own,
// and answers to exactly the predicates kinds.
bool expectError(Check &check, const FileError &error, int code, const std::string &kinds)
{
    // The sign of the expected code alone picks the numbering. The same number in the wrong
    // numbering is a failure, since both fields are compared.
    const FileError::Numbering numbering =
        code < 0 ? FileError::Numbering::Own : FileError::Numbering::Windows;
    // The predicates are looked at only when the number was right, so a wrong error is reported
    // once, by its number. The result of check.expect is the condition it was given, which is what
    // lets the checks be chained here and used in an if elsewhere.
    return check.expect(error.numbering == numbering && error.code == code,
                        "error " + errorText(error) + " instead of " + std::to_string(code)) &&
           check.expect(kindsOf(error) == kinds,
                        "error " + errorText(error) + " is " + kindsOf(error) + " instead of " + kinds);
}

// Gives the file at path the last-write time and the attributes (0: none).
bool setTimeAndAttributes(const std::wstring &path, std::int64_t ticks, DWORD attributes)
{
    // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs, and a read-only file can still be
    // opened with it. Everything is shared so that this handle asks nothing of others, and
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory too.
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const FILETIME time = fileTime(ticks);
    // The null pointers leave the creation and access times as they are. Only the last-write time,
    // which the cases compare, is set.
    const bool timed = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    // The attributes are set by path, after the handle is closed. An argument of 0 becomes
    // FILE_ATTRIBUTE_NORMAL, the value Windows has for a file without other attributes, so a
    // read-only or hidden mark from before is cleared.
    return timed && SetFileAttributesW(path.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// What a user sees of a file: contents, attributes and last-write time.
struct Look
{
    // A default Look stands for a name with nothing at it, and two of them are equal. The cases
    // can therefore compare a name before and after a call without asking first whether a file was
    // there.
    bool exists = false;
    std::string contents;
    DWORD attributes = 0;
    std::int64_t lastWrite = 0;

    bool operator==(const Look &other) const
    {
        return exists == other.exists && contents == other.contents && attributes == other.attributes &&
               lastWrite == other.lastWrite;
    }
};

// Takes a picture of the entry at path, to be compared with an earlier one or with an expected one
// written out by hand. A name whose attributes cannot be read gives the default Look, with exists
// false and the other fields empty.
Look look(const std::wstring &path)
{
    Look result;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return result;
    result.exists = true;
    // Only the read-only and hidden bits are kept, so that the archive bit cannot make two equal
    // files differ. A file with the attributes 0x21, read-only and archive, is recorded as 0x01.
    result.attributes = data.dwFileAttributes & comparedAttributes;
    result.lastWrite = ticksOf(data.ftLastWriteTime);
    result.contents = readFile(path);
    return result;
}

// Text for failure messages only; the comparison itself is made by operator==. The contents are
// written out in full, which is readable because the cases use short texts.
std::string describe(const Look &look)
{
    if (!look.exists)
        return "nothing";
    return '"' + look.contents + "\" attributes " + std::to_string(look.attributes) + " written " +
           std::to_string(look.lastWrite);
}

// Lists the names in a folder by the plain Windows search, not by the layer under test, and so
// also finds hidden entries such as a prepared file. The order is the volume's own. The callers
// compare with lists of at most one name or look for a pattern, so it does not matter to them.
std::vector<std::wstring> namesIn(const std::wstring &folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already delivered the first entry, hence a loop that tests at its end.
    // The folder's own "." and ".." are left out, so an empty folder gives an empty list.
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

std::string describe(const std::vector<std::wstring> &names)
{
    std::string text = "[";
    // The opening bracket counts as one character, so a size above 1 means that a name has been
    // written and a comma is due. An empty list gives "[]".
    for (const std::wstring &name : names)
        text += (text.size() > 1 ? ", " : "") + quoted(name);
    return text + ']';
}

// Whether name is prefix, ten generated letters or digits, then suffix.
bool isGenerated(const std::wstring &name, const std::wstring &prefix, const std::wstring &suffix)
{
    // The length is compared first. Once it fits, the position of the suffix cannot fall below
    // zero and the loop below stays inside the name. The prefix ".zel-" and the suffix ".part" ask
    // for 5 + 10 + 5 = 20 characters, an empty prefix with ".Tmp" for 14. Calling rfind with
    // position 0 tests the start of the name only.
    if (name.size() != prefix.size() + 10 + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + 10; ++i)
        if (!iswalnum(name[i]))
            return false;
    return true;
}

// A case's folder with a target folder, a folder that stands for the temporary directory (on
// the same volume) and a folder for sources; target and temporary folder held open.
struct Fixture
{
    // The order of these members matters. They are destroyed from the last to the first, so both
    // held directories are closed before the folder that contains them goes. A directory that is
    // still held cannot be removed.
    TemporaryFolder folder;
    Directory target;
    Directory temp;

    // Must succeed before the other members are used. The checks are joined by &&, so the first
    // failure is the only one reported and nothing is opened in folders that were not created.
    bool setUp(Check &check)
    {
        FileError error;
        return check.expect(folder.isValid(), "no temporary folder") &&
               check.expect(CreateDirectoryW(folder.path(L"target").c_str(), nullptr) &&
                                CreateDirectoryW(folder.path(L"temp").c_str(), nullptr) &&
                                CreateDirectoryW(folder.path(L"source").c_str(), nullptr),
                            "folders not created") &&
               check.expect(target.open(folder.path(L"target"), error) &&
                                temp.open(folder.path(L"temp"), error),
                            "folders not opened: " + errorText(error));
    }
    // These paths are for the case's own look from outside, through plain Windows calls. The layer
    // is given the held Directory and a bare name instead, except for sources, which
    // PreparedFile::prepare takes by path.
    std::wstring targetPath(const std::wstring &name) const { return folder.path(L"target\\" + name); }
    std::wstring tempPath(const std::wstring &name) const { return folder.path(L"temp\\" + name); }
    std::wstring sourcePath(const std::wstring &name) const { return folder.path(L"source\\" + name); }
};

// Adds a case that runs body with a fixture set up, and one such case for every row.
template <typename Body> void addFixtureCase(std::vector<Case> &cases, const std::string &name, Body body)
{
    // The fixture is made when the case runs, not when it is added, so cases share no files. The
    // body is skipped when the set-up failed. What the body declares, such as a Holder or a
    // PreparedFile, is gone before the fixture is.
    cases.push_back({name, [body](Check &check) {
                         Fixture fixture;
                         if (fixture.setUp(check))
                             body(fixture, check);
                     }});
}

// The number of rows is deduced from the array, so a row can be added to a table without changing
// anything else.
template <typename Row, std::size_t count, typename Body>
void addFixtureCases(std::vector<Case> &cases, const Row (&rows)[count], Body body)
{
    // The lambda copies its row, because the tables are local to the functions that add the cases
    // and are gone by the time a case runs. The pointers inside a row stay good, since they point
    // to string literals.
    for (const Row &row : rows)
        addFixtureCase(cases, row.name,
                       [row, body](Fixture &fixture, Check &check) { body(row, fixture, check); });
}

// Writes a file with contents, time and attributes; false when it could not.
bool makeFile(const std::wstring &path, const std::string &contents, std::int64_t ticks, DWORD attributes)
{
    // The contents go first. A later write would set the last-write time anew, and a file already
    // marked read-only could not be opened for writing.
    return writeFile(path, contents) && setTimeAndAttributes(path, ticks, attributes);
}

// Another program's handle on an entry, let go by a thread of its own a moment later where
// asked, else when the case ends.
class Holder
{
public:
    // The handle is opened at once, and access and share decide together what the layer is refused
    // while it is open. FILE_FLAG_BACKUP_SEMANTICS lets a directory be held as well. The
    // constructor cannot report a failure, so the caller asks isValid.
    Holder(const std::wstring &path, DWORD access, DWORD share)
        : m_handle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr))
    {
    }
    // Exactly one side closes the held handle. When letGoSoon started a thread, the thread does
    // it, and the destructor only waits for its end and closes the thread's handle. Otherwise the
    // destructor closes the held handle itself. Closing it in both places could hit a handle that
    // has been given out again in the meantime.
    ~Holder()
    {
        if (m_thread) {
            WaitForSingleObject(m_thread, INFINITE);
            CloseHandle(m_thread);
        } else if (isValid()) {
            CloseHandle(m_handle);
        }
    }
    // A copy would close the same handle a second time.
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    bool isValid() const { return m_handle != INVALID_HANDLE_VALUE; }
    // From here on the held handle belongs to the thread, although m_handle keeps its value and
    // isValid stays true. When no thread can be started, the result is false and m_thread stays
    // null, so the destructor still closes the handle. To be called once at most.
    bool letGoSoon()
    {
        m_thread = CreateThread(
            nullptr, 0,
            [](void *handle) -> DWORD {
                // The delay starts when the thread does, a little before the caller begins the
                // change. It has to be long enough for the change to meet the handle first, and
                // short against the few seconds for which the layer tries again.
                Sleep(300);
                CloseHandle(handle);
                return 0;
            },
            m_handle, 0, nullptr);
        return m_thread != nullptr;
    }

private:
    HANDLE m_handle;
    // Null until letGoSoon has started the thread. The destructor reads from it who closes
    // m_handle.
    HANDLE m_thread = nullptr;
};

void addReplaceCases(std::vector<Case> &cases)
{
    enum class Source { File, Directory, Missing, Device };
    struct Row
    {
        const char *name;
        bool oldFile;           // a file stands at the name before
        DWORD oldAttributes;    // its attributes
        Source source;          // what the source path is
        DWORD sourceAttributes; // for a file
        bool link;              // link() instead of replace()
        int error;              // 0: the call succeeds
        const char *kinds;      // the predicates the error answers to
    };
    const DWORD readOnly = FILE_ATTRIBUTE_READONLY;
    const DWORD hidden = FILE_ATTRIBUTE_HIDDEN;
    // The rows that succeed differ in what stood at the name and in the source's attributes. The
    // rows that fail have an old file at the name, so that each of them also checks that this file
    // is left as it was.
    const Row rows[] = {
        {"replace/an existing file", true, 0, Source::File, 0, false, 0, ""},
        {"replace/a read-only file", true, readOnly, Source::File, 0, false, 0, ""},
        {"replace/with a read-only hidden source", true, 0, Source::File, readOnly | hidden, false, 0, ""},
        {"replace/a free name", false, 0, Source::File, 0, false, 0, ""},
        {"link/a free name", false, 0, Source::File, readOnly, true, 0, ""},
        {"link/a taken name", true, 0, Source::File, 0, true, ERROR_ALREADY_EXISTS, "alreadyExists"},
        {"replace/source is a directory", true, 0, Source::Directory, 0, false, notRegularFile,
         "notRegularFile"},
        {"replace/source is missing", true, 0, Source::Missing, 0, false, ERROR_FILE_NOT_FOUND, "notFound"},
        {"replace/source is a device", true, 0, Source::Device, 0, false, notRegularFile, "notRegularFile"},
    };
    // The body runs in two steps, prepare and then replace or link, and looks at the target folder
    // between them and after them. When prepare fails, the second step is left out and error keeps
    // what prepare reported.
    addFixtureCases(cases, rows, [](const Row &row, Fixture &fixture, Check &check) {
        // The name has a space and a letter outside ASCII in it. The letter is written as an
        // escape, so the name does not depend on the encoding in which the compiler reads the
        // source.
        const std::wstring name = L"Datei \u00e4.txt";
        const std::wstring path = fixture.targetPath(name);
        std::wstring source = fixture.sourcePath(L"neu.txt");
        // Each step runs only if the ones before it worked. For Source::Missing nothing is made,
        // and the path names an entry that does not exist. For Source::Device the path itself is
        // exchanged for the null device, which can be opened but is no regular file.
        bool made = !row.oldFile || makeFile(path, oldContents, oldTime, row.oldAttributes);
        if (row.source == Source::File)
            made = made && makeFile(source, newContents, sourceTime, row.sourceAttributes);
        else if (row.source == Source::Directory)
            made = made && CreateDirectoryW(source.c_str(), nullptr);
        else if (row.source == Source::Device)
            source = L"\\\\.\\NUL";
        if (!check.expect(made, "fixture not set up"))
            return;
        // For a free name this is the empty Look, so the later comparisons with it also check that
        // nothing has appeared there too early.
        const Look before = look(path);

        FileError error;
        bool ok = false;
        {
            // The inner scope ends the PreparedFile before the folder is checked below. A prepared
            // file that did not get its name, as when link finds the name taken, has to be gone by
            // then.
            PreparedFile prepared;
            ok = prepared.prepare(source, fixture.target, error);
            if (ok) {
                // Until it is put in place the new file is hidden beside the
                // old one, which is untouched.
                const std::vector<std::wstring> names = namesIn(fixture.folder.path(L"target"));
                // The generated middle of the name is not known beforehand, so the file is found
                // by its pattern. It stays empty when no entry fits.
                std::wstring part;
                for (const std::wstring &entry : names)
                    if (isGenerated(entry, L".zel-", L".part"))
                        part = entry;
                check.expect(!part.empty(), "no prepared file in " + describe(names));
                check.expect(GetFileAttributesW(fixture.targetPath(part).c_str()) & FILE_ATTRIBUTE_HIDDEN,
                             "the prepared file is not hidden");
                check.expect(look(path) == before, "the old file changed while preparing");
                // The row chooses between putting the file in place over whatever file stands
                // there and giving it only a name that is free. With an old file at the name,
                // replace is expected to succeed where link reports ERROR_ALREADY_EXISTS.
                ok = row.link ? prepared.link(name, error) : prepared.replace(name, error);
            }
        }

        if (row.error == 0) {
            if (!check.expect(ok, "failed with " + errorText(error)))
                return;
            // Attributes and time are expected from the source, not from the file that was
            // replaced. In the row with a read-only old file the expected attributes are 0, so a
            // mark carried over from the old file would fail here.
            const Look expected{true, newContents, row.sourceAttributes, sourceTime};
            const Look now = look(path);
            check.expect(now == expected,
                         "the name holds " + describe(now) + " instead of " + describe(expected));
        } else {
            check.expect(!ok, "succeeded");
            expectError(check, error, row.error, row.kinds);
            check.expect(look(path) == before, "the old file changed to " + describe(look(path)));
        }
        // Taken after the PreparedFile is gone. The list expected below is the name repeated once
        // if a file was there before or was put there, and zero times otherwise. A taken name with
        // a failed link must thus give one entry, with no ".part" file beside it.
        const std::vector<std::wstring> names = namesIn(fixture.folder.path(L"target"));
        check.expect(names == std::vector<std::wstring>(row.oldFile || ok ? 1 : 0, name),
                     "the target folder holds " + describe(names));
    });

    // While a file is replaced over and over, another thread keeps looking at its name.
    // Nobody else can move the hidden prepared file away or remove it, so that it is the file
    // that gets the name, and not one that someone put at its hidden name instead.
    addFixtureCase(
        cases, "replace/the prepared file stays where it was made", [](Fixture &fixture, Check &check) {
            const std::wstring path = fixture.targetPath(L"ziel.txt");
            const std::wstring source = fixture.sourcePath(L"neu.txt");
            if (!check.expect(makeFile(path, oldContents, oldTime, 0) &&
                                  makeFile(source, newContents, sourceTime, 0),
                              "fixture not set up"))
                return;
            // This error is used by both steps, and the PreparedFile stays alive to the end of the
            // case. The attempts below are therefore made while it still has its file in hand.
            FileError error;
            PreparedFile prepared;
            if (!check.expect(prepared.prepare(source, fixture.target, error),
                              "not prepared: " + errorText(error)))
                return;
            std::wstring part;
            for (const std::wstring &entry : namesIn(fixture.folder.path(L"target")))
                if (isGenerated(entry, L".zel-", L".part"))
                    part = entry;
            if (!check.expect(!part.empty(), "no prepared file"))
                return;
            // The place to move to lies in the same temporary folder, so the move would be a plain
            // rename within one volume. If it is refused, that is because of the prepared file and
            // not because of the destination.
            const std::wstring moved = fixture.sourcePath(L"weg.txt");
            check.expect(!MoveFileExW(fixture.targetPath(part).c_str(), moved.c_str(), 0),
                         "moved away by others");
            check.expect(!DeleteFileW(fixture.targetPath(part).c_str()), "removed by others");
            // The refused attempts must not have disturbed anything: the same prepared file still
            // gets the name afterwards, with the new contents, and it is then the only entry in
            // the folder.
            check.expect(prepared.replace(L"ziel.txt", error), "not replaced: " + errorText(error));
            check.expect(readFile(path) == newContents, "the name holds \"" + readFile(path) + '"');
            check.expect(namesIn(fixture.folder.path(L"target")) == std::vector<std::wstring>{L"ziel.txt"},
                         "the target folder holds " + describe(namesIn(fixture.folder.path(L"target"))));
        });
    addFixtureCase(cases, "replace/the name never stands empty", [](Fixture &fixture, Check &check) {
        const std::wstring path = fixture.targetPath(L"immer.txt");
        // Two sources with different contents take turns, so that the final contents tell which
        // replacement was the last.
        const std::wstring sources[] = {fixture.sourcePath(L"eins.txt"), fixture.sourcePath(L"zwei.txt")};
        if (!check.expect(writeFile(path, oldContents) && writeFile(sources[0], "1") &&
                              writeFile(sources[1], "2"),
                          "fixture not set up"))
            return;
        // Shared by this thread and the watcher without a lock. Only stop is used by both at once,
        // through interlocked calls. The two counters are written by the watcher alone and read
        // here after it has ended.
        struct Watch
        {
            std::wstring path;
            volatile LONG stop = 0;
            long looks = 0;
            long missing = 0;
        } watch{path};
        const HANDLE watcher = CreateThread(
            nullptr, 0,
            [](void *argument) -> DWORD {
                Watch &watch = *static_cast<Watch *>(argument);
                // Exchanging 0 for 0 changes nothing and returns the present value, which makes
                // this an atomic read of stop. The watcher looks as fast as it can, without a
                // pause, because a gap between two names would be short.
                while (!InterlockedCompareExchange(&watch.stop, 0, 0)) {
                    ++watch.looks;
                    // A look that fails counts as a missing name, whatever the reason for the
                    // failure was.
                    if (GetFileAttributesW(watch.path.c_str()) == INVALID_FILE_ATTRIBUTES)
                        ++watch.missing;
                }
                return 0;
            },
            &watch, 0, nullptr);
        if (!check.expect(watcher != nullptr, "no watcher thread"))
            return;
        FileError error;
        bool ok = true;
        // Each round has a PreparedFile of its own, which is gone before the next one begins. The
        // sources take turns by round % 2, so the last round, 199, uses sources[1] with the
        // contents "2", which is what the last check expects. The first failure ends the loop and
        // leaves its reason in error.
        for (int round = 0; round < 200 && ok; ++round) {
            PreparedFile prepared;
            ok = prepared.prepare(sources[round % 2], fixture.target, error) &&
                 prepared.replace(L"immer.txt", error);
        }
        // The watcher is told to stop and waited for before anything is checked, also after a
        // failed round. It works on the Watch in this function's stack frame, so it must have
        // ended before the function returns, and only then are its counters final.
        InterlockedExchange(&watch.stop, 1);
        WaitForSingleObject(watcher, INFINITE);
        CloseHandle(watcher);
        check.expect(ok, "a replacement failed with " + errorText(error));
        check.expect(watch.looks > 0, "the watcher never looked");
        check.expect(watch.missing == 0, "the name was missing " + std::to_string(watch.missing) + " of " +
                                             std::to_string(watch.looks) + " times");
        check.expect(readFile(path) == "2", "the last replacement is not there");
    });
}

// Each row goes through the whole life of a backup: made, kept while the file is replaced, and
// restored. The row's linked field says what kind of backup is expected, and the body corrects it
// for volumes that cannot keep a read-only file that way.
void addBackupCases(std::vector<Case> &cases)
{
    struct Row
    {
        const char *name;
        DWORD attributes;         // of the backed-up file
        bool allowLink;           // may the backup be a second name of the file
        bool changeBeforeRestore; // someone writes into the installed file before the restore
        bool linked;              // the backup is expected to be a hard link
    };
    const DWORD readOnly = FILE_ATTRIBUTE_READONLY;
    const DWORD hidden = FILE_ATTRIBUTE_HIDDEN;
    const Row rows[] = {
        {"backup/plain file as a hard link", 0, true, false, true},
        {"backup/plain file as a copy", 0, false, false, false},
        {"backup/hidden file as a hard link", hidden, true, false, true},
        // A hard link only where the volume replaces a read-only file by a POSIX rename, which
        // leaves the attribute to the old file; else a copy.
        {"backup/read-only file as a hard link where the volume keeps the attribute", readOnly, true, false,
         true},
        {"backup/read-only hard link restored over a changed file", readOnly | hidden, true, true, true},
        {"backup/read-only hidden file as a copy", readOnly | hidden, false, false, false},
        {"backup/hard link restored over a changed file", 0, true, true, true},
        {"backup/read-only copy restored over a changed file", readOnly, false, true, false},
    };
    addFixtureCases(cases, rows, [](const Row &row, Fixture &fixture, Check &check) {
        const std::wstring name = L"alt.txt";
        const std::wstring path = fixture.targetPath(name);
        const std::wstring source = fixture.sourcePath(L"neu.txt");
        if (!check.expect(makeFile(path, oldContents, oldTime, row.attributes) &&
                              makeFile(source, newContents, sourceTime, 0),
                          "fixture not set up"))
            return;
        // The one picture that everything later is measured against: the backup when it is made,
        // the original beside it, the backup after the replacement and the restored file.
        const Look old = look(path);

        FileError error;
        Platform::Backup backup;
        if (!check.expect(
                Platform::makeBackup(fixture.target, name, fixture.temp, row.allowLink, backup, error),
                "no backup: " + errorText(error)))
            return;
        // A backup has no prefix, only ten generated characters and the ending ".Tmp". The next
        // check makes sure that it is also the only thing left in the temporary folder.
        check.expect(isGenerated(backup.name, L"", L".Tmp"), quoted(backup.name) + " is not a backup name");
        check.expect(namesIn(fixture.folder.path(L"temp")) == std::vector<std::wstring>{backup.name},
                     "the temporary folder holds " + describe(namesIn(fixture.folder.path(L"temp"))));
        // Stays 0 when the volume cannot be asked, which below counts as a volume without POSIX
        // renames.
        DWORD volumeFlags = 0;
        GetVolumeInformationByHandleW(fixture.target.handle(), nullptr, 0, nullptr, nullptr, &volumeFlags,
                                      nullptr, 0);
        const DWORD posixRenames = 0x400; // FILE_SUPPORTS_POSIX_UNLINK_RENAME
        // A row that expects a copy stays a copy. A row that expects a hard link keeps that for a
        // file that is not read-only. For a read-only file the volume decides: with the flag the
        // backup must be a link, without it a copy.
        const bool linked =
            row.linked && (!(row.attributes & FILE_ATTRIBUTE_READONLY) || (volumeFlags & posixRenames));
        check.expect(backup.linked == linked, backup.linked ? "a hard link" : "a copy");
        // Holds for a link and for a copy alike. A copy has to bring over the attributes and the
        // last-write time, while a hard link has them because it is the same file.
        check.expect(look(fixture.tempPath(backup.name)) == old,
                     "the backup is " + describe(look(fixture.tempPath(backup.name))));
        // The number of names tells the two kinds apart independently of what the backup says
        // about itself. A hard link gives the file two names, the original one and the one in the
        // temporary folder, and a copy leaves it with one.
        EntryInfo info;
        check.expect(Platform::entryInfo(fixture.target, name, false, info, error) &&
                         info.links == (linked ? 2u : 1u),
                     std::to_string(info.links) + " names of the backed-up file");
        check.expect(look(path) == old, "the backed-up file changed to " + describe(look(path)));

        {
            // The replacement as an installation would do it, with a PreparedFile that is gone
            // again before the folders are looked at.
            PreparedFile prepared;
            if (!check.expect(prepared.prepare(source, fixture.target, error) &&
                                  prepared.replace(name, error),
                              "not replaced: " + errorText(error)))
                return;
        }
        check.expect(readFile(path) == newContents, "the name did not get the new contents");
        // This matters most for the hard link, where the backup and the replaced name were the
        // same file. Had the replacement written into that file instead of putting another one at
        // the name, the backup would now hold the new contents.
        check.expect(look(fixture.tempPath(backup.name)) == old,
                     "after the replacement the backup is " + describe(look(fixture.tempPath(backup.name))));
        // By now the name and the backup are different files, so this write does not reach the
        // backup. The read-only mark is added afterwards, since the write could not be done with
        // it. It makes the restore go over a read-only file, which must not hinder it.
        if (row.changeBeforeRestore &&
            !check.expect(writeFile(path, "changed by someone") &&
                              SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY),
                          "the installed file not changed"))
            return;

        // The restore gets the id that makeBackup recorded along with the name, so that it can
        // tell the backup from another file of that name. A different id makes it fail, as the
        // case after these rows checks.
        if (!check.expect(
                Platform::restoreBackup(fixture.temp, backup.name, backup.id, fixture.target, name, error),
                "not restored: " + errorText(error)))
            return;
        // The file is back as it was, the backup has left the temporary folder, and nothing else
        // is left in the target folder. The restore thus uses the backup up: a second one with the
        // same name would find nothing.
        check.expect(look(path) == old, "restored " + describe(look(path)) + " instead of " + describe(old));
        check.expect(namesIn(fixture.folder.path(L"temp")).empty(),
                     "left in the temporary folder: " + describe(namesIn(fixture.folder.path(L"temp"))));
        check.expect(namesIn(fixture.folder.path(L"target")) == std::vector<std::wstring>{name},
                     "the target folder holds " + describe(namesIn(fixture.folder.path(L"target"))));
    });

    addFixtureCase(cases, "restore/refuses a backup that is not the recorded one",
                   [](Fixture &fixture, Check &check) {
                       const std::wstring path = fixture.targetPath(L"alt.txt");
                       if (!check.expect(makeFile(path, oldContents, oldTime, 0), "fixture not set up"))
                           return;
                       FileError error;
                       Platform::Backup backup;
                       if (!check.expect(Platform::makeBackup(fixture.target, L"alt.txt", fixture.temp, false,
                                                              backup, error),
                                         "no backup: " + errorText(error)))
                           return;
                       // The stranger's file exists before it is moved over the backup, so it is a
                       // different file with an id of its own, under the name that was recorded.
                       // Only the id can give it away.
                       const std::wstring other = fixture.tempPath(L"anderes");
                       if (!check.expect(writeFile(path, newContents) && writeFile(other, "someone else's") &&
                                             MoveFileExW(other.c_str(), fixture.tempPath(backup.name).c_str(),
                                                         MOVEFILE_REPLACE_EXISTING),
                                         "the backup not swapped"))
                           return;
                       check.expect(!Platform::restoreBackup(fixture.temp, backup.name, backup.id,
                                                             fixture.target, L"alt.txt", error),
                                    "restored");
                       // A refusal leaves both sides alone: the installed file keeps its contents,
                       // and the other file stays at the backup's name, being someone else's and
                       // not the layer's to remove.
                       expectError(check, error, changed, "changed");
                       check.expect(readFile(path) == newContents, "the file at the name changed");
                       check.expect(readFile(fixture.tempPath(backup.name)) == "someone else's",
                                    "the file at the backup's name changed");
                   });
}

// All three times of a file, read by a handle that reads no contents, so that reading does not
// move the access time.
struct Times
{
    std::int64_t creation = 0;
    std::int64_t access = 0;
    std::int64_t write = 0;
};

// Fills times even when the file could not be opened or read; they are then 0, so the result has
// to be looked at before the times are trusted. The handle is closed whenever it was opened,
// whether or not reading the times worked.
bool timesOf(const std::wstring &path, Times &times)
{
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILETIME creation = {}, access = {}, write = {};
    const bool read = file != INVALID_HANDLE_VALUE && GetFileTime(file, &creation, &access, &write);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    times = Times{ticksOf(creation), ticksOf(access), ticksOf(write)};
    return read;
}

std::string describe(const Times &times)
{
    return "created " + std::to_string(times.creation) + ", read " + std::to_string(times.access) +
           ", written " + std::to_string(times.write);
}

// A backup that is a copy, and a restore by a copy (as from a temporary directory on another
// volume), keep the attributes and all three times. Wine cannot set a creation time; there only
// the other two are compared.
void addExactCopyCases(std::vector<Case> &cases)
{
    addFixtureCase(
        cases, "backup/a copy and its restore by a copy keep attributes and times",
        [](Fixture &fixture, Check &check) {
            const std::wstring path = fixture.targetPath(L"alt.txt");
            const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
            // An access time an hour ahead: Wine, asked for a file's type, reads it as Linux with
            // relatime does, which moves an access time that is not newer than the last change.
            FILETIME now = {};
            GetSystemTimeAsFileTime(&now);
            // The three values differ from one another, so times that were exchanged would be
            // noticed. FILETIME counts steps of 100 nanoseconds: 36000000000 of them are 3600
            // seconds, the hour mentioned above.
            const Times set{124000000001111111, ticksOf(now) + 36000000000, oldTime};
            const FILETIME creation = fileTime(set.creation), access = fileTime(set.access),
                           write = fileTime(set.write);
            // Declared before the chain below so that the chain can assign it. The order there is
            // needed: the contents are written first, because a write moves the last-write time,
            // then the times are set through the handle, and the attributes come last.
            HANDLE file = INVALID_HANDLE_VALUE;
            const bool made = writeFile(path, oldContents) &&
                              (file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                                  OPEN_EXISTING, 0, nullptr)) != INVALID_HANDLE_VALUE &&
                              SetFileTime(file, &creation, &access, &write) && CloseHandle(file) &&
                              SetFileAttributesW(path.c_str(), attributes);
            Times before;
            if (!check.expect(made && timesOf(path, before), "fixture not set up"))
                return;
            // Whether the system took the creation time that was set. Where it did not, same
            // leaves that time out, and the other two still have to match exactly.
            const bool creationKept = before.creation == set.creation;
            const auto same = [&](const Times &times) {
                return times.access == set.access && times.write == set.write &&
                       (!creationKept || times.creation == set.creation);
            };
            // Checks the starting point itself, so that a later difference can be put down to the
            // copy and not to the way the file was made.
            check.expect(same(before), "set " + describe(before));

            FileError error;
            Platform::Backup backup;
            Times times;
            if (!check.expect(
                    Platform::makeBackup(fixture.target, L"alt.txt", fixture.temp, false, backup, error),
                    "no backup: " + errorText(error)))
                return;
            // A statement of its own, because C++ does not fix the order in which the arguments of
            // a call are evaluated. The message describes times, which must have been read by
            // then.
            const bool backupLooked = timesOf(fixture.tempPath(backup.name), times);
            check.expect(backupLooked && same(times), "the backup is " + describe(times));
            check.expect((GetFileAttributesW(fixture.tempPath(backup.name).c_str()) & attributes) ==
                             attributes,
                         "the backup lost its attributes");
            // The read-only mark has to go first, or the write would be refused. Afterwards the
            // file differs from the backup in contents, attributes and last-write time, so
            // whatever matches at the end has come from the restore.
            if (!check.expect(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL) &&
                                  writeFile(path, newContents),
                              "the installed file not changed"))
                return;
            PreparedFile restored;
            // Calls the copying way directly. Both folders are on one volume here, so this is how
            // the case makes sure that the file is copied back and not merely renamed. Unlike
            // prepare, it takes the source as a held directory and a name. The backup itself is
            // not used up by it.
            if (!check.expect(restored.prepareExactCopy(fixture.temp, backup.name, fixture.target, error) &&
                                  restored.replace(L"alt.txt", error),
                              "not restored: " + errorText(error)))
                return;
            const bool restoredLooked = timesOf(path, times);
            check.expect(restoredLooked && same(times), "restored " + describe(times));
            check.expect((GetFileAttributesW(path.c_str()) & comparedAttributes) == attributes,
                         "restored without its attributes");
            check.expect(readFile(path) == oldContents, "restored \"" + readFile(path) + '"');
        });
}

// Takes both lists, since the first case needs deletes with POSIX semantics and goes to
// featureCases, while the table of plain removals goes to cases.
void addRemoveCases(std::vector<Case> &cases, std::vector<Case> &featureCases)
{
    // A file deleted while another program (a scanner) has it open goes at once, with POSIX
    // semantics, so that its directory can be removed right after. Without them the name stays
    // until the other handle is closed, and the directory is not empty.
    addFixtureCase(featureCases, "removeFile/a file held open elsewhere goes at once, its directory too",
                   [](Fixture &fixture, Check &check) {
                       const std::wstring folder = fixture.targetPath(L"ordner");
                       FileError error;
                       // Holds the folder "ordner" open, as removeFile needs a directory to work
                       // in. This has to be let go again before the folder itself can be removed.
                       Directory dir;
                       EntryInfo info;
                       if (!check.expect(CreateDirectoryW(folder.c_str(), nullptr) &&
                                             writeFile(folder + L"\\gescannt.txt", oldContents) &&
                                             dir.open(folder, error) &&
                                             Platform::entryInfo(dir, L"gescannt.txt", false, info, error),
                                         "fixture not set up"))
                           return;
                       // Recorded while the folder is still there, to be handed to removeDirectory
                       // at the end as the entry that is meant.
                       EntryInfo folderInfo;
                       Platform::entryInfo(fixture.target, L"ordner", false, folderInfo, error);
                       // This handle shares deleting, so the removal itself is not refused. It
                       // stays open until the case ends, which is what makes the difference
                       // between a name that goes at once and one that waits for the last handle.
                       Holder scanner(folder + L"\\gescannt.txt", GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
                       if (!check.expect(scanner.isValid(), "not held") ||
                           !check.expect(Platform::removeFile(dir, L"gescannt.txt", info.id, error),
                                         "not removed: " + errorText(error)))
                           return;
                       // The removal has reported success, but the name is still there: the delete
                       // is waiting for the other handle. That is a property of the system, so the
                       // case is skipped and not failed.
                       if (exists(folder + L"\\gescannt.txt")) {
                           check.skip("this system deletes without POSIX semantics: the name stays while "
                                      "the file is open elsewhere");
                           return;
                       }
                       // Assigning an empty Directory closes the handle on the folder. Without it
                       // the layer's own hold would keep the folder from being removed. The
                       // scanner's handle on the deleted file is still open at this point.
                       dir = Directory();
                       check.expect(
                           Platform::removeDirectory(fixture.target, L"ordner", folderInfo.id, error),
                           "its directory not removed: " + errorText(error));
                   });

    enum class Kind { File, ReadOnlyFile, Directory, FullDirectory };
    struct Row
    {
        const char *name;
        Kind kind;          // what stands at the name when it is recorded
        // Used only with Kind::File and Kind::Directory. The swap removes the first entry by plain
        // Windows calls, and DeleteFileW refuses a read-only file just as RemoveDirectoryW refuses
        // a folder with something in it.
        bool swapped;       // replaced by another entry of its kind before the removal
        bool directoryCall; // removeDirectory instead of removeFile
        int error;          // 0: removed
        const char *kinds;  // the predicates the error answers to
    };
    // The same entry is offered to both calls, so the rows also check that each call keeps to its
    // kind. A directory given to removeFile, or a file given to removeDirectory, counts as changed
    // even though its id is the recorded one.
    const Row rows[] = {
        {"removeFile/the recorded file", Kind::File, false, false, 0, ""},
        {"removeFile/a read-only recorded file", Kind::ReadOnlyFile, false, false, 0, ""},
        {"removeFile/a file that is no longer the recorded one", Kind::File, true, false, changed, "changed"},
        {"removeFile/a directory at the name", Kind::Directory, false, false, changed, "changed"},
        {"removeDirectory/the recorded empty directory", Kind::Directory, false, true, 0, ""},
        {"removeDirectory/a directory that is no longer the recorded one", Kind::Directory, true, true,
         changed, "changed"},
        {"removeDirectory/a file at the name", Kind::File, false, true, changed, "changed"},
        {"removeDirectory/a directory with contents", Kind::FullDirectory, false, true, ERROR_DIR_NOT_EMPTY,
         "none"},
    };
    addFixtureCases(cases, rows, [](const Row &row, Fixture &fixture, Check &check) {
        const std::wstring path = fixture.targetPath(L"eintrag");
        const std::wstring other = fixture.targetPath(L"anderer");
        const bool directory = row.kind == Kind::Directory || row.kind == Kind::FullDirectory;
        // Makes the recorded entry and, for a swap, the one that takes its place, both of the
        // row's kind. The contents depend on the path, old for the recorded entry and new for the
        // other one, so the comparison at the end can tell two files apart.
        auto make = [&](const std::wstring &at) {
            if (!directory)
                return makeFile(at, at == path ? oldContents : newContents, oldTime,
                                row.kind == Kind::ReadOnlyFile ? FILE_ATTRIBUTE_READONLY : 0);
            return CreateDirectoryW(at.c_str(), nullptr) &&
                   (row.kind != Kind::FullDirectory || writeFile(at + L"\\drin.txt", "x"));
        };
        FileError error;
        EntryInfo recorded;
        if (!check.expect(make(path) &&
                              Platform::entryInfo(fixture.target, L"eintrag", false, recorded, error),
                          "fixture not set up"))
            return;
        // The other entry exists before the recorded one goes, so that it
        // cannot get the recorded one's number.
        if (row.swapped &&
            !check.expect(make(other) &&
                              (directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) &&
                              MoveFileExW(other.c_str(), path.c_str(), 0),
                          "not swapped"))
            return;
        // Taken after the swap, so in the swapped rows this is the other entry. It is the one that
        // must still be there, unchanged, when the removal has been refused.
        const Look before = look(path);

        // The id passed in is the one recorded at the start, whatever stands at the name by now.
        const bool ok = row.directoryCall
                            ? Platform::removeDirectory(fixture.target, L"eintrag", recorded.id, error)
                            : Platform::removeFile(fixture.target, L"eintrag", recorded.id, error);
        if (row.error == 0) {
            check.expect(ok, "failed with " + errorText(error));
            check.expect(!exists(path), "still there");
        } else {
            check.expect(!ok, "removed");
            expectError(check, error, row.error, row.kinds);
            check.expect(look(path) == before, "changed to " + describe(look(path)));
        }
    });
}

void addRenameCases(std::vector<Case> &cases)
{
    struct Row
    {
        const char *name;
        bool replace;
        bool directoryAtTarget;
        int error;
        const char *kinds; // the predicates the error answers to
    };
    const Row rows[] = {
        {"renameEntry/without replace refuses a taken name", false, false, ERROR_ALREADY_EXISTS,
         "alreadyExists"},
        {"renameEntry/with replace, over a file", true, false, 0, ""},
        {"renameEntry/with replace, never over a directory", true, true, 336, "none"},
    };
    // Both names lie in the same held directory, which is given once as the source and once as the
    // destination. What stands at the new name is a file or a directory by the row, and the source
    // is a file in each of them.
    addFixtureCases(cases, rows, [](const Row &row, Fixture &fixture, Check &check) {
        const std::wstring from = fixture.targetPath(L"von.txt");
        const std::wstring to = fixture.targetPath(L"nach");
        if (!check.expect(makeFile(from, newContents, sourceTime, 0) &&
                              (row.directoryAtTarget ? CreateDirectoryW(to.c_str(), nullptr)
                                                     : makeFile(to, oldContents, oldTime, 0)),
                          "fixture not set up"))
            return;
        const Look before = look(to);
        FileError error;
        const bool ok =
            Platform::renameEntry(fixture.target, L"von.txt", fixture.target, L"nach", row.replace, error);
        if (row.error == 0) {
            check.expect(ok, "failed with " + errorText(error));
            check.expect(!exists(from) && readFile(to) == newContents, "not renamed");
        } else {
            check.expect(!ok, "renamed");
            expectError(check, error, row.error, row.kinds);
            // A Look does not say whether the entry is a file or a directory, so that is asked
            // separately.
            check.expect(look(to) == before && isDirectory(to) == row.directoryAtTarget,
                         "the entry at the name changed");
            // A refused rename has to leave both entries: the one at the taken name, checked
            // above, and the file that was to be moved, still under its old name.
            check.expect(readFile(from) == newContents, "the renamed file changed");
        }
    });
}

// A junction at path to the folder target, made the way the shell does without any privilege.
bool makeJunction(const std::wstring &path, const std::wstring &target, DWORD &error)
{
    // A junction is an ordinary directory with a reparse point set on it, so the directory is made
    // first. A name that is already taken fails here, before anything has been changed.
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        error = GetLastError();
        return false;
    }
    // The text the system follows is the target in the form of the object manager, with its own
    // prefix. The print name, kept beside it, is the plain path for showing.
    const std::wstring substitute = L"\\??\\" + target;
    // The lengths in a reparse point are counted in bytes, not in characters. A target of 4
    // characters gives 8 bytes for the print name and (4 + 4) * 2 = 16 for the substitute name.
    const WORD substituteBytes = WORD(substitute.size() * sizeof(wchar_t));
    const WORD printBytes = WORD(target.size() * sizeof(wchar_t));
    // Tag, data length, reserved; substitute name offset and length, print name offset and
    // length; the names, each with a terminating NUL.
    std::string buffer(8 + 8 + substituteBytes + 2 + printBytes + 2, '\0');
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    // For a target of 4 characters, with 16 and 8 bytes of names, the buffer has 8 + 8 + 16 + 2 +
    // 8 + 2 = 44 bytes. The header is then 36, 0, 0, 16, 18, 8. The data length leaves out the
    // first 8 bytes, and the print name begins at 18, after the substitute name and its NUL,
    // counted from the start of the names.
    const WORD header[6] = {WORD(buffer.size() - 8),   0,         0, substituteBytes,
                            WORD(substituteBytes + 2), printBytes};
    // The parts follow one another without gaps: 4 bytes of tag, 12 bytes of header, and the names
    // from byte 16 on. The NUL after each name need not be written, as the buffer was filled with
    // zeros.
    std::memcpy(buffer.data(), &tag, sizeof tag);
    std::memcpy(buffer.data() + 4, header, sizeof header);
    std::memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
    std::memcpy(buffer.data() + 16 + substituteBytes + 2, target.data(), printBytes);
    // FILE_FLAG_BACKUP_SEMANTICS is required to open a directory at all, and
    // FILE_FLAG_OPEN_REPARSE_POINT opens the directory itself and not something it leads to.
    const HANDLE folder = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool made = folder != INVALID_HANDLE_VALUE &&
                      DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
    // Read before CloseHandle, which could replace it. It means something only when the result is
    // false.
    error = GetLastError();
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    // Without the reparse point an empty ordinary directory would be left at the name, where the
    // caller wants a link or nothing.
    if (!made)
        RemoveDirectoryW(path.c_str());
    return made;
}

// A link name in the target folder to its folder folderName: a symbolic link with the relative
// text folderName where the system creates one, else a junction, whose text is the full path.
// Checks that the layer sees and reads it as a link; false, with the case skipped, where
// neither can be created.
bool makeLink(const Fixture &fixture, const std::wstring &name, const std::wstring &folderName, Check &check,
              std::wstring *text = nullptr)
{
    FileError error;
    // The symbolic link is tried first, and a junction is made only if the system refuses it. Both
    // reasons are kept, since the text of the skipped case names both.
    const bool symbolic = Platform::createSymbolicLink(fixture.target, name, folderName, error);
    DWORD junctionError = 0;
    if (!symbolic && !makeJunction(fixture.targetPath(name), fixture.targetPath(folderName), junctionError)) {
        check.skip("this system creates neither symbolic links (" + errorText(error) + ") nor junctions (" +
                   errorText(FileError::ofWindows(junctionError)) + ")");
        return false;
    }
    // What the layer has to read back depends on which of the two was made: for the folder "a" it
    // is "a" from a symbolic link and the full path of "a" from a junction. The caller gets the
    // same text through the optional pointer, to compare later copies of the link with it.
    const std::wstring expected = symbolic ? folderName : fixture.targetPath(folderName);
    if (text)
        *text = expected;
    EntryInfo info;
    Platform::NativeString read;
    // The link was possibly made by the layer itself, so it is checked before a case builds on it.
    // A failure here fails the case, whereas a system that can make no link only skips it.
    return check.expect(Platform::entryInfo(fixture.target, name, false, info, error) &&
                            info.type == EntryType::SymbolicLink,
                        "the link is not seen as one") &&
           check.expect(Platform::readSymbolicLink(fixture.target, name, read, error) && read == expected,
                        "the link reads " + quoted(read) + ", error " + errorText(error));
}

// A link is backed up as a link with its exact text, even where a second name is allowed, and
// comes back as that link over the file that took its place.
void addLinkBackupCases(std::vector<Case> &cases)
{
    struct Row
    {
        const char *name;
        bool allowLink;
    };
    const Row rows[] = {
        {"backup/a link as a link, though a second name is allowed", true},
        {"backup/a link as a link", false},
    };
    addFixtureCases(cases, rows, [](const Row &row, Fixture &fixture, Check &check) {
        std::wstring text;
        if (!check.expect(CreateDirectoryW(fixture.targetPath(L"a").c_str(), nullptr),
                          "fixture not set up") ||
            !makeLink(fixture, L"verweis", L"a", check, &text))
            return;
        FileError error;
        Platform::Backup backup;
        if (!check.expect(
                Platform::makeBackup(fixture.target, L"verweis", fixture.temp, row.allowLink, backup, error),
                "no backup: " + errorText(error)))
            return;
        // Also in the row that allows a second name: the permission does not turn the backup of a
        // link into a hard link.
        check.expect(!backup.linked, "a second name of the link");
        EntryInfo info;
        Platform::NativeString read;
        // Looks at the backup itself and not at what it leads to. The text has to be the same to
        // the letter, although a relative "a" has nothing to lead to in the temporary folder,
        // since it only has to be right again once it is back in its place.
        check.expect(Platform::entryInfo(fixture.temp, backup.name, false, info, error) &&
                         info.type == EntryType::SymbolicLink &&
                         Platform::readSymbolicLink(fixture.temp, backup.name, read, error) && read == text,
                     "the backup is no link to " + quoted(text) + " but reads " + quoted(read));

        // The installed file takes the link's place, then the restore puts the link back.
        if (!check.expect(Platform::removeEntry(fixture.target, L"verweis", error) &&
                              writeFile(fixture.targetPath(L"verweis"), newContents),
                          "the link not replaced by a file: " + errorText(error)))
            return;
        if (!check.expect(Platform::restoreBackup(fixture.temp, backup.name, backup.id, fixture.target,
                                                  L"verweis", error),
                          "not restored: " + errorText(error)))
            return;
        // Emptied so that the text read from the backup cannot pass for the text of the restored
        // link.
        read.clear();
        check.expect(Platform::entryInfo(fixture.target, L"verweis", false, info, error) &&
                         info.type == EntryType::SymbolicLink &&
                         Platform::readSymbolicLink(fixture.target, L"verweis", read, error) && read == text,
                     "restored a link that reads " + quoted(read) + " instead of " + quoted(text));
        check.expect(namesIn(fixture.folder.path(L"temp")).empty(),
                     "left in the temporary folder: " + describe(namesIn(fixture.folder.path(L"temp"))));
    });
}

// The entries of the fixture's target folder; false, with the case failed, when it cannot be listed.
bool listTarget(const Fixture &fixture, Check &check, std::vector<Platform::ListedEntry> &entries)
{
    FileError error;
    return check.expect(Platform::listDirectory(fixture.target, entries, error),
                        "not listed: " + errorText(error));
}

void addDirectoryCases(std::vector<Case> &cases, std::vector<Case> &featureCases)
{
    addFixtureCase(cases, "Directory/held open, it cannot be renamed or removed",
                   [](Fixture &fixture, Check &check) {
                       // The folder is made beside the target folder and not in it, so that the
                       // only handle the layer has on it is the one opened below.
                       const std::wstring held = fixture.folder.path(L"gehalten");
                       const std::wstring moved = fixture.folder.path(L"verschoben");
                       if (!check.expect(CreateDirectoryW(held.c_str(), nullptr), "fixture not set up"))
                           return;
                       {
                           // The scope is the time for which the folder is held. Its end closes
                           // the handle, and the rename after it has to go through with the same
                           // two names.
                           Directory dir;
                           FileError error;
                           if (!check.expect(dir.open(held, error), "not opened: " + errorText(error)))
                               return;
                           // Both attempts come from plain Windows calls, as from another program.
                           // They have to fail although the folder is empty and nothing else has
                           // it open.
                           check.expect(!MoveFileExW(held.c_str(), moved.c_str(), 0), "renamed while held");
                           check.expect(!RemoveDirectoryW(held.c_str()), "removed while held");
                           check.expect(isDirectory(held) && !exists(moved), "the held directory moved");
                           // Its contents stay free to change.
                           Platform::FileId made;
                           // The id that makeDirectory returns is handed straight to
                           // removeDirectory, the way a caller that records what it created can
                           // take it back later.
                           check.expect(Platform::makeDirectory(dir, L"drin", made, error),
                                        "nothing created in it: " + errorText(error));
                           check.expect(Platform::removeDirectory(dir, L"drin", made, error),
                                        "nothing removed in it: " + errorText(error));
                       }
                       check.expect(MoveFileExW(held.c_str(), moved.c_str(), 0),
                                    "not renamed once closed, error " + std::to_string(GetLastError()));
                   });

    // How the walk down treats links: refuses every one, follows every one, or follows those it
    // can trust.
    enum class Walk { Refusing, Following, Trusting };
    struct Row
    {
        const char *name;
        // Slashes and backslashes are both used in the rows as separators. A path that begins with
        // "verweis" also tells the body to make the link of that name.
        std::wstring relative;
        Walk walk;
        int error;         // 0: opened, as the folder "a\b"
        const char *kinds; // the predicates the error answers to
    };
    // In the row with "a/../a/b" the folder exists and the path would lead to it. It is refused
    // because of the step up, as an invalid name, and is not worked out and then opened.
    const Row rows[] = {
        {"openBelow/nested levels", L"a/b", Walk::Refusing, 0, ""},
        {"openBelow/nested levels, links followed", L"a\\b", Walk::Following, 0, ""},
        {"openBelow/a file on the way", L"a/datei.txt", Walk::Refusing, ERROR_DIRECTORY, "none"},
        {"openBelow/a missing level", L"a/fehlt/b", Walk::Refusing, ERROR_FILE_NOT_FOUND, "notFound"},
        {"openBelow/no way up", L"a/../a/b", Walk::Refusing, ERROR_INVALID_NAME, "none"},
        {"openBelowTrusted/nested levels", L"a/b", Walk::Trusting, 0, ""},
        {"openBelowTrusted/a file on the way", L"a/datei.txt", Walk::Trusting, ERROR_DIRECTORY, "none"},
        {"openBelowTrusted/a missing level", L"a/fehlt/b", Walk::Trusting, ERROR_FILE_NOT_FOUND, "notFound"},
    };
    // Kept apart from the rows above because they need a system that can make a link. The body is
    // the same for both tables, and so is the folder to be reached: the link leads to "a", so
    // "verweis/b" is "a\b".
    const Row linkRows[] = {
        {"openBelow/a link on the way refused", L"verweis/b", Walk::Refusing, stoppedOnLink, "none"},
        {"openBelow/a link on the way followed", L"verweis/b", Walk::Following, 0, ""},
        // The link is this user's, in this user's folder.
        {"openBelowTrusted/a link of the folder's owner followed", L"verweis/b", Walk::Trusting, 0, ""},
    };
    const auto openBelow = [](const Row &row, Fixture &fixture, Check &check) {
        const std::wstring a = fixture.targetPath(L"a");
        if (!check.expect(CreateDirectoryW(a.c_str(), nullptr) &&
                              CreateDirectoryW((a + L"\\b").c_str(), nullptr) &&
                              writeFile(a + L"\\datei.txt", "x"),
                          "fixture not set up"))
            return;
        FileError error;
        // Only the rows whose path starts with the link's name get a link, so the others run where
        // none can be made. When makeLink returns false it has already recorded why.
        if (row.relative.rfind(L"verweis", 0) == 0 && !makeLink(fixture, L"verweis", L"a", check))
            return;
        Directory below;
        // Passed to openBelowTrusted only. With the two other ways of walking it stays empty, and
        // the message below then leaves it out.
        Platform::RefusedLink refused;
        const bool ok =
            row.walk == Walk::Trusting
                ? below.openBelowTrusted(fixture.target, row.relative, refused, error)
                : below.openBelow(fixture.target, row.relative, row.walk == Walk::Following, error);
        if (row.error == 0) {
            EntryInfo expected;
            check.expect(ok, "failed with " + errorText(error) +
                                 (refused.path.empty() ? "" : ", refused " + quoted(refused.path)));
            // Compares ids and not paths, since a path through the link is spelled differently
            // from the direct one although both lead to the same directory.
            check.expect(Platform::entryInfo(fixture.target, L"a\\b", false, expected, error) &&
                             below.id() == expected.id,
                         "another directory opened");
        } else {
            // A walk that fails part of the way down must not leave the object open on one of the
            // levels it did reach.
            check.expect(!ok && !below.isOpen(), "opened");
            expectError(check, error, row.error, row.kinds);
        }
    };
    addFixtureCases(cases, rows, openBelow);
    addFixtureCases(featureCases, linkRows, openBelow);

    addFixtureCase(cases, "listDirectory/files and folders", [](Fixture &fixture, Check &check) {
        if (!check.expect(writeFile(fixture.targetPath(L"datei.txt"), "x") &&
                              CreateDirectoryW(fixture.targetPath(L"ordner").c_str(), nullptr),
                          "fixture not set up"))
            return;
        std::vector<Platform::ListedEntry> entries;
        FileError error;
        if (!listTarget(fixture, check, entries))
            return;
        // A directory comes with the id that entryInfo gives it, a file with none.
        EntryInfo folderInfo;
        if (!check.expect(Platform::entryInfo(fixture.target, L"ordner", false, folderInfo, error),
                          "the folder not looked at: " + errorText(error)))
            return;
        // The whole listing is turned into one text, so that a missing, doubled or additional
        // entry, a wrong type or a wrong id shows in a single comparison and can be read in the
        // message.
        std::string listed;
        for (const Platform::ListedEntry &entry : entries) {
            // Three outcomes: no valid id adds nothing, the id that entryInfo gave for the folder
            // is named, and a different one is marked as such. The first is expected for the file
            // and the second for the folder.
            const std::string id = !entry.id.isValid()         ? ""
                                   : entry.id == folderInfo.id ? " id of ordner"
                                                               : " another id";
            listed += utf8(entry.name) + '=' + std::to_string(int(entry.type)) +
                      (entry.isLink ? " link" : "") + id + "; ";
        }
        const std::string file = "datei.txt=" + std::to_string(int(EntryType::File)) + "; ";
        const std::string folder = "ordner=" + std::to_string(int(EntryType::Directory)) + " id of ordner; ";
        // Both orders are accepted, since only the entries count here and not the order in which
        // they are listed.
        check.expect(listed == file + folder || listed == folder + file, "listed " + listed);
        EntryInfo info;
        // For a name with nothing at it the call succeeds and says so in the type. A caller can
        // therefore tell a free name from a folder that could not be looked at.
        check.expect(Platform::entryInfo(fixture.target, L"fehlt", false, info, error) &&
                         info.type == EntryType::Missing,
                     "a missing name is not Missing");
    });
    // Hidden is what the attribute says, as Explorer and the shell's listings have it, not what
    // the name looks like. (Wine gives every name that starts with a dot the attribute too.)
    addFixtureCase(cases, "listDirectory/hidden by the attribute", [](Fixture &fixture, Check &check) {
        const DWORD hidden = FILE_ATTRIBUTE_HIDDEN;
        // One file for each combination that matters: shown and hidden with ordinary names, a name
        // that starts with a dot but is made without the attribute, and a hidden folder.
        if (!check.expect(makeFile(fixture.targetPath(L"offen.txt"), "x", oldTime, 0) &&
                              makeFile(fixture.targetPath(L"versteckt.txt"), "x", oldTime, hidden) &&
                              makeFile(fixture.targetPath(L".punkt"), "x", oldTime, 0) &&
                              CreateDirectoryW(fixture.targetPath(L"ordner").c_str(), nullptr) &&
                              SetFileAttributesW(fixture.targetPath(L"ordner").c_str(), hidden),
                          "fixture not set up"))
            return;
        std::vector<Platform::ListedEntry> entries;
        if (!listTarget(fixture, check, entries))
            return;
        check.expect(entries.size() == 4, std::to_string(entries.size()) + " entries listed");
        for (const Platform::ListedEntry &entry : entries) {
            // The expectation is read from the system entry by entry, so that the name with the
            // dot is judged correctly on Windows and on Wine.
            const bool attribute = GetFileAttributesW(fixture.targetPath(entry.name).c_str()) & hidden;
            check.expect(entry.hidden == attribute, quoted(entry.name) +
                                                        (entry.hidden ? " hidden" : " shown") +
                                                        " against its attribute");
            // For these three the attribute is known from the set-up, so the answer is checked
            // against that too. The name with the dot is left out, because its attribute depends
            // on the system.
            if (entry.name == L"offen.txt" || entry.name == L"versteckt.txt" || entry.name == L"ordner")
                check.expect(entry.hidden == (entry.name != L"offen.txt"),
                             quoted(entry.name) + " wrongly listed");
        }
    });
}

// A change that another program's handle keeps out is tried again for a few seconds: it goes
// through once the handle is let go, and else fails as in use, with the system's number.
void addInUseCases(std::vector<Case> &cases)
{
    enum class Operation { Read, Replace, Remove, RemoveDirectory };
    struct Row
    {
        const char *name;
        Operation operation;
        // With 0 the handle shares nothing, and opening the entry for its contents fails. With
        // readWrite the entry can be opened and read, and only deleting is kept out.
        DWORD share; // what the other handle lets others do
        bool letGo;  // the other handle is closed a moment after the change began
        int error;   // 0: the change is made
        const char *kinds;
    };
    // FILE_SHARE_DELETE is left out on purpose in this value: without it the name can be neither
    // replaced nor removed as long as the handle is open.
    const DWORD readWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // In the row that ends in ERROR_ACCESS_DENIED the error must answer to inUse alone. The number
    // by itself would suggest a lack of rights, so the layer has to tell an entry held open from
    // one it may not touch.
    const Row rows[] = {
        {"in use/a source open for writing is read once let go", Operation::Read, 0, true, 0, ""},
        {"in use/a source open for writing all along", Operation::Read, 0, false, ERROR_SHARING_VIOLATION,
         "inUse"},
        // Open without deleting shared: a POSIX rename cannot replace it either.
        {"in use/a file open elsewhere is replaced once let go", Operation::Replace, readWrite, true, 0, ""},
        {"in use/a file open elsewhere all along is not replaced", Operation::Replace, readWrite, false,
         ERROR_ACCESS_DENIED, "inUse"},
        {"in use/a file open without sharing is removed once let go", Operation::Remove, 0, true, 0, ""},
        {"in use/a directory open elsewhere is removed once let go", Operation::RemoveDirectory, readWrite,
         true, 0, ""},
    };
    addFixtureCases(cases, rows, [](const Row &row, Fixture &fixture, Check &check) {
        const std::wstring source = fixture.sourcePath(L"neu.txt");
        const std::wstring path = fixture.targetPath(L"alt.txt");
        // The removal of a directory works on a directory called "alt.txt"; the name is the same
        // for each operation, so that the rest of the body need not distinguish.
        const bool directory = row.operation == Operation::RemoveDirectory;
        if (!check.expect(makeFile(source, newContents, sourceTime, 0) &&
                              (directory ? CreateDirectoryW(path.c_str(), nullptr)
                                         : makeFile(path, oldContents, oldTime, 0)),
                          "fixture not set up"))
            return;
        // Taken before the entry is held, because a handle that shares nothing would keep this
        // look from reading the contents.
        const Look before = look(path);
        EntryInfo recorded;
        FileError error;
        if (!check.expect(Platform::entryInfo(fixture.target, L"alt.txt", false, recorded, error),
                          "not looked at: " + errorText(error)))
            return;
        const bool read = row.operation == Operation::Read;
        // To read a source, the layer is hindered by a writer on the source. For the other
        // operations the handle is on the entry to be changed and only reads.
        Holder holder(read ? source : path, read ? GENERIC_WRITE : GENERIC_READ, row.share);
        // The time until the handle is let go starts running here, right before the change begins.
        if (!check.expect(holder.isValid() && (!row.letGo || holder.letGoSoon()), "not held"))
            return;

        PreparedFile prepared;
        bool ok = false;
        // Read ends with the prepared file, since only the source is held there. Replace prepares
        // first, which nothing hinders, and meets the handle when the file is put in place.
        switch (row.operation) {
        case Operation::Read:
            ok = prepared.prepare(source, fixture.target, error);
            break;
        case Operation::Replace:
            ok = prepared.prepare(source, fixture.target, error) && prepared.replace(L"alt.txt", error);
            break;
        case Operation::Remove:
            ok = Platform::removeFile(fixture.target, L"alt.txt", recorded.id, error);
            break;
        case Operation::RemoveDirectory:
            ok = Platform::removeDirectory(fixture.target, L"alt.txt", recorded.id, error);
            break;
        }
        // That the change was made is all that counts here; what it leaves behind is checked by
        // the cases without another handle.
        if (row.error == 0) {
            check.expect(ok, "failed with " + errorText(error));
            return;
        }
        check.expect(!ok, "succeeded");
        expectError(check, error, row.error, row.kinds);
        const std::string text = Platform::describeFileError(error);
        // The text has to say in words that another program is in the way and still give the
        // number, which for ERROR_SHARING_VIOLATION is "(error 32)".
        check.expect(text.rfind("in use by another program: ", 0) == 0 &&
                         text.find("(error " + std::to_string(row.error) + ")") != std::string::npos,
                     "described as \"" + text + '"');
        // The other handle is still open, but in the rows that get here it is either on the source
        // or lets others read, so the contents can be compared.
        check.expect(look(path) == before, "the file changed to " + describe(look(path)));
    });
}

// Paths longer than MAX_PATH, named as Qt names them (forward slashes, no prefix), work through
// the whole layer: the held directory has the long-path form, and a file is prepared from such
// a source, backed up, replaced and restored below it. Wine itself knows no MAX_PATH limit, so
// here only the form of the path shows what Windows without the prefix would refuse.
void addLongPathCases(std::vector<Case> &cases)
{
    addFixtureCase(cases, "long paths/a tree deeper than MAX_PATH", [](Fixture &fixture, Check &check) {
        // The same folder under two spellings. The case itself uses deep, with the long-path
        // prefix, so its own Windows calls work at this depth. The layer is given named, with
        // forward slashes and without the prefix.
        std::wstring deep = L"\\\\?\\" + fixture.folder.path();
        std::wstring named = fixture.folder.path();
        for (wchar_t &c : named)
            if (c == L'\\')
                c = L'/';
        bool made = true;
        // Each level's name has 35 characters and a number, 36 or 37 in all, and a separator
        // before it. Twelve levels add 10 * 37 + 2 * 38 = 446 characters, which is more than the
        // 260 of MAX_PATH whatever the length of the temporary folder. Each single name stays well
        // below the limit for one name.
        for (int level = 0; level < 12 && made; ++level) {
            const std::wstring name = L"Verzeichnis mit einem langen Namen " + std::to_wstring(level);
            deep += L'\\' + name;
            named += L'/' + name;
            made = CreateDirectoryW(deep.c_str(), nullptr);
        }
        if (!check.expect(made && named.size() > MAX_PATH &&
                              makeFile(deep + L"\\quelle.txt", newContents, sourceTime, 0) &&
                              makeFile(deep + L"\\alt.txt", oldContents, oldTime, 0),
                          "fixture not set up, error " + std::to_string(GetLastError())))
            return;
        FileError error;
        Directory dir;
        // Through a level and back, as a caller may name it.
        if (!check.expect(dir.open(named + L"/./../" + named.substr(named.rfind(L'/') + 1), error),
                          "not opened: " + errorText(error)))
            return;
        check.expect(dir.path().rfind(L"\\\\?\\", 0) == 0 && dir.path().find(L'/') == std::wstring::npos,
                     "held as " + quoted(dir.path()));
        Platform::Backup backup;
        // The folder is used both for the file and for its backup, so that the backup's path is
        // too long as well.
        if (!check.expect(Platform::makeBackup(dir, L"alt.txt", dir, false, backup, error),
                          "no backup: " + errorText(error)))
            return;
        {
            // The source is named the way the folder was, with forward slashes and no prefix,
            // because prepare takes a path of its own and has to bring it into the long form
            // itself.
            PreparedFile prepared;
            check.expect(prepared.prepare(named + L"/quelle.txt", dir, error) &&
                             prepared.replace(L"alt.txt", error),
                         "not replaced: " + errorText(error));
        }
        check.expect(readFile(deep + L"\\alt.txt") == newContents,
                     "the long name did not get the new contents");
        check.expect(Platform::restoreBackup(dir, backup.name, backup.id, dir, L"alt.txt", error),
                     "not restored: " + errorText(error));
        check.expect(look(deep + L"\\alt.txt") == Look{true, oldContents, 0, oldTime},
                     "restored " + describe(look(deep + L"\\alt.txt")));
        // The last of the operations at this depth. The result is checked from outside too, by the
        // prefixed path.
        check.expect(Platform::removeEntry(dir, L"quelle.txt", error) && !exists(deep + L"\\quelle.txt"),
                     "not removed: " + errorText(error));
    });
}

// The volume is flushed where this process may, else the call fails with the system's reason:
// the refusal, not a wrongly named volume.
void addSyncCases(std::vector<Case> &cases)
{
    addFixtureCase(
        cases, "syncFileSystem/flushes the volume or says why not", [](Fixture &fixture, Check &check) {
            FileError error;
            // A process that may flush the volume is done here. Otherwise the call has to fail for
            // a reason that lies in its rights or in the system.
            if (Platform::syncFileSystem(fixture.target, error))
                return;
            // These codes would mean that the volume was looked for under a wrong name, which is a
            // mistake in the call and not a refusal. A code of 0 would mean a failure without a
            // reason.
            check.expect(error.code != 0 && error.code != ERROR_FILE_NOT_FOUND &&
                             error.code != ERROR_PATH_NOT_FOUND && error.code != ERROR_INVALID_NAME,
                         "failed with " + errorText(error));
        });
    // Added directly and without a fixture, since it needs no files: a default Directory is one
    // that is not open.
    cases.push_back({"syncFileSystem/a directory not open", [](Check &check) {
                         FileError error;
                         check.expect(!Platform::syncFileSystem(Directory(), error), "succeeded");
                         expectError(check, error, ERROR_INVALID_HANDLE, "none");
                     }});
}

// The user this process runs as, as a SID string.
std::wstring processUserSid()
{
    HANDLE token = nullptr;
    std::wstring text;
    // TokenUser delivers a TOKEN_USER followed by the SID that it points to. A SID has at most 68
    // bytes, so 256 hold both, and the pointer is good only as long as this buffer is.
    char buffer[256];
    DWORD size = 0;
    wchar_t *sid = nullptr;
    // Each step needs the one before it. When one fails, the text stays empty, which checkTrust
    // reports, and only the token has to be closed.
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid)) {
        // Copied before the string that Windows allocated is given back by LocalFree.
        text = sid;
        LocalFree(sid);
    }
    if (token)
        CloseHandle(token);
    return text;
}

// SDDL with "%U" for this process's user and "%X" for another one.
std::wstring withUsers(std::wstring text, const std::wstring &user)
{
    for (const auto &[marker, sid] :
         {std::pair<std::wstring, std::wstring>{L"%U", user}, {L"%X", L"S-1-5-21-1-2-3-1005"}}) {
        // The search goes on behind the text just put in, so that text is not searched again. In
        // "O:%UD:" the marker is found at 2; with a SID of 8 characters in its place the search
        // continues at 10, at the "D:" that begins the DACL.
        for (std::size_t at = text.find(marker); at != std::wstring::npos;
             at = text.find(marker, at + sid.size()))
            text.replace(at, marker.size(), sid);
    }
    return text;
}

struct TrustRow
{
    // linkOwner may be a marker for withUsers or one of the short SDDL names, such as BA for the
    // administrators and SY for SYSTEM, which ConvertStringSidToSidW also understands. The same
    // markers and names are used in folder.
    const char *name;
    const wchar_t *linkOwner;
    const wchar_t *folder; // owner and DACL of the folder that holds the link
    bool trusted;
};

// Builds the owners and the DACL from text and asks isTrustedLink directly. No link and no second
// account is needed, so the rule can be checked on a system that has neither.
void checkTrust(const TrustRow &row, Check &check)
{
    const std::wstring user = processUserSid();
    if (!check.expect(!user.empty(), "this process's user not known"))
        return;
    const std::wstring folderText = withUsers(row.folder, user);
    // The descriptor, linkOwner and userSid are allocated by Windows and freed at the end. owner
    // and dacl only point into the descriptor, so they are not freed and must not be used after
    // it.
    PSECURITY_DESCRIPTOR folder = nullptr;
    PSID linkOwner = nullptr;
    PSID userSid = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    // The descriptor has to be made before its owner and DACL can be taken from it. present says
    // whether there is a DACL at all; without one, dacl is not a value to go by.
    const bool made = ConvertStringSecurityDescriptorToSecurityDescriptorW(
                          folderText.c_str(), SDDL_REVISION_1, &folder, nullptr) &&
                      ConvertStringSidToSidW(withUsers(row.linkOwner, user).c_str(), &linkOwner) &&
                      ConvertStringSidToSidW(user.c_str(), &userSid) &&
                      GetSecurityDescriptorOwner(folder, &owner, &defaulted) &&
                      GetSecurityDescriptorDacl(folder, &present, &dacl, &defaulted);
    if (check.expect(made, "security descriptor not made from " + utf8(folderText))) {
        // No DACL at all lets everyone do everything, as a NULL one does.
        const bool trusted = Platform::isTrustedLink(linkOwner, owner, present ? dacl : nullptr, userSid);
        check.expect(trusted == row.trusted,
                     std::string(trusted ? "trusted" : "refused") + " with " + utf8(folderText));
    }
    // Reached after a failure too. What was not made is still null, and LocalFree accepts that.
    LocalFree(folder);
    LocalFree(linkOwner);
    LocalFree(userSid);
}

// Which links openBelowTrusted follows, by the owners and the DACL of the folder that holds the
// link: those that nobody but an administrator and this user can have put there or can swap.
void addTrustCases(std::vector<Case> &cases)
{
    // A folder that belongs to the user, with full access for SYSTEM, the administrators and the
    // user, and only reading for everyone else. The first four rows use it unchanged and differ
    // only in who owns the link, so the owner alone decides them.
    const wchar_t *const own = L"O:%UD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;%U)(A;OICI;FRFX;;;WD)";
    // After the rows about the owners come those in which the DACL decides. An entry that is only
    // inherited by what is created later (IO) says nothing about the folder itself, so it does not
    // spoil the trust, and neither does an entry that denies. The last row has no "D:" part and so
    // no DACL, which leaves the folder open to everyone and its links refused.
    const TrustRow rows[] = {
        {"isTrustedLink/the folder owner's link in the user's folder", L"%U", own, true},
        {"isTrustedLink/an administrator's link in the user's folder", L"BA", own, true},
        {"isTrustedLink/SYSTEM's link in the user's folder", L"SY", own, true},
        {"isTrustedLink/another user's link in the user's folder", L"%X", own, false},
        {"isTrustedLink/the administrators' folder that TrustedInstaller may write", L"BA",
         L"O:BAD:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;;FA;;;SY)"
         L"(A;;FA;;;BA)(A;;FRFX;;;BU)(A;OICIIO;GA;;;CO)",
         true},
        {"isTrustedLink/a folder of another user", L"%X", L"O:%XD:(A;;FA;;;%X)(A;;FA;;;SY)", false},
        {"isTrustedLink/an administrator's link in another user's folder", L"BA", L"O:%XD:(A;;FA;;;%X)",
         false},
        {"isTrustedLink/a folder in which users may create files", L"%U",
         L"O:%UD:(A;;FA;;;%U)(A;;0x100002;;;BU)", false},
        {"isTrustedLink/a folder in which users may create folders", L"%U",
         L"O:%UD:(A;;FA;;;%U)(A;;0x100004;;;BU)", false},
        {"isTrustedLink/a folder whose entries everyone may delete", L"%U",
         L"O:%UD:(A;;FA;;;%U)(A;;0x40;;;WD)", false},
        {"isTrustedLink/a folder that everyone may change", L"%U", L"O:%UD:(A;;FA;;;%U)(A;;GA;;;WD)", false},
        {"isTrustedLink/writing only handed down to what users create", L"%U",
         L"O:%UD:(A;;FA;;;%U)(A;OICIIO;GA;;;BU)", true},
        {"isTrustedLink/writing denied to users is no writing", L"%U", L"O:%UD:(A;;FA;;;%U)(D;;FA;;;BU)",
         true},
        {"isTrustedLink/a folder without a DACL", L"%U", L"O:%U", false},
    };
    // The row is copied into the case. Its pointers, the shared text own included, lead to string
    // literals and outlive this function.
    for (const TrustRow &row : rows)
        cases.push_back({row.name, [row](Check &check) { checkTrust(row, check); }});
}

void addErrorTextCases(std::vector<Case> &cases)
{
    struct Row
    {
        const char *name;
        int code;
        const char *text; // nullptr: the system's own text, whatever it says
    };
    // The layer's own messages are compared word for word. The text for a Windows code comes from
    // the system and depends on its language, so that row has no text to compare and is checked
    // only for its form.
    const Row rows[] = {
        {"describeFileError/changed", changed, "the entry was changed by someone else"},
        {"describeFileError/an untrusted link", untrustedLink, "untrusted symbolic link"},
        {"describeFileError/the same file", Platform::FileErrorCode::SameFile,
         "source and target are the same file"},
        {"describeFileError/a Windows error", ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const Row &row : rows) {
        cases.push_back({row.name, [row](Check &check) {
                             // The sign picks the way the error is made, as it picks the numbering
                             // in expectError.
                             const FileError error = row.code < 0 ? FileError::own(row.code)
                                                                  : FileError::ofWindows(DWORD(row.code));
                             const std::string text = Platform::describeFileError(error);
                             if (row.text) {
                                 check.expect(text == row.text, '"' + text + '"');
                                 return;
                             }
                             // For ERROR_FILE_NOT_FOUND, which is 2, the text must be more than
                             // "error 2": that would be the bare number and not the system's
                             // message.
                             check.expect(!text.empty() && text != "error " + std::to_string(row.code),
                                          "no text from the system: \"" + text + '"');
                             // The messages that Windows delivers end in a line break. It has to
                             // be taken off, because the text is put into the middle of other
                             // messages.
                             check.expect(text.back() != '\n' && text.back() != '\r', "ends in a line break");
                         }});
    }
}

} // namespace

// With the argument "features", the cases that need what a system may lack (links, junctions,
// POSIX deletes; Wine 8 has none of them) and skip without it; else all others.
int wmain(int argc, wchar_t *argv[])
{
    // Both lists are filled in each run, and only the one asked for is run. A function whose cases
    // are divided gets both lists and sorts them itself.
    std::vector<Case> cases;
    std::vector<Case> featureCases;
    addReplaceCases(cases);
    addBackupCases(cases);
    addLinkBackupCases(featureCases);
    addRemoveCases(cases, featureCases);
    addRenameCases(cases);
    addDirectoryCases(cases, featureCases);
    addExactCopyCases(cases);
    addInUseCases(cases);
    addLongPathCases(cases);
    addSyncCases(cases);
    addTrustCases(cases);
    addErrorTextCases(cases);
    // argv[1] is read only when there is an argument. One other than "features" runs the ordinary
    // cases, as none does, and the result of runCases becomes the exit code of the program.
    return runCases(argc > 1 && std::wstring(argv[1]) == L"features" ? featureCases : cases);
}
