// What the Win32 tests share: a case runner that prints "PASS name", "SKIP name: why" or
// "FAIL name: why" per case, temporary folders, and plain file helpers, all without Qt.
#pragma once

#include <windows.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace Win32Test {

inline std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

inline std::string quoted(const std::wstring &text)
{
    return '"' + utf8(text) + '"';
}

inline bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool isDirectory(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

inline bool writeFile(const std::wstring &path, const std::string &content)
{
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr) &&
                    written == content.size();
    return CloseHandle(file) && ok;
}

inline std::string readFile(const std::wstring &path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string content;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
        content.append(chunk, read);
    CloseHandle(file);
    return content;
}

// Removes path with everything in it; read-only entries too, links without following them.
inline void removeTree(const std::wstring &path)
{
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L'\\' + name;
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            const DWORD attributes = entry.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                removeTree(child);
            else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(child.c_str());
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

// A fresh folder in the temporary directory for one case, removed with everything in it.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        static unsigned counter = 0;
        wchar_t base[MAX_PATH + 1] = {};
        if (!GetTempPathW(MAX_PATH + 1, base))
            return;
        for (;;) {
            const std::wstring candidate = std::wstring(base) + L"zel-win32-" +
                                           std::to_wstring(GetCurrentProcessId()) + L'-' +
                                           std::to_wstring(++counter);
            if (CreateDirectoryW(candidate.c_str(), nullptr)) {
                m_path = candidate;
                return;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                return;
        }
    }
    ~TemporaryFolder()
    {
        if (!m_path.empty())
            removeTree(m_path);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    bool isValid() const { return !m_path.empty(); }
    const std::wstring &path() const { return m_path; }
    std::wstring path(const std::wstring &name) const { return m_path + L'\\' + name; }

private:
    std::wstring m_path;
};

// The result of one case: the first expectation that failed, the later ones being mostly its
// consequences; or why the case could not run here.
class Check
{
public:
    bool expect(bool condition, const std::string &why)
    {
        if (!condition && m_why.empty())
            m_why = why;
        return condition;
    }
    void skip(const std::string &why)
    {
        if (m_why.empty())
            m_skipped = why;
    }
    bool passed() const { return m_why.empty(); }
    const std::string &why() const { return m_why; }
    const std::string &skipped() const { return m_skipped; }

private:
    std::string m_why;
    std::string m_skipped;
};

struct Case
{
    std::string name;
    std::function<void(Check &)> run;
};

// Exit code of a run in which no case could run here, so that CTest reports it as skipped.
constexpr int allSkipped = 77;

// Runs every case and prints its outcome and the totals; the exit code is 0 when none failed,
// allSkipped when none failed or passed.
inline int runCases(const std::vector<Case> &cases)
{
    int passed = 0;
    int skipped = 0;
    int failed = 0;
    for (const Case &test : cases) {
        Check check;
        try {
            test.run(check);
        } catch (const std::exception &exception) {
            check.expect(false, std::string("exception: ") + exception.what());
        }
        if (!check.passed()) {
            ++failed;
            std::printf("FAIL %s: %s\n", test.name.c_str(), check.why().c_str());
        } else if (!check.skipped().empty()) {
            ++skipped;
            std::printf("SKIP %s: %s\n", test.name.c_str(), check.skipped().c_str());
        } else {
            ++passed;
            std::printf("PASS %s\n", test.name.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("Totals: %d passed, %d skipped, %d failed\n", passed, skipped, failed);
    if (failed > 0)
        return 1;
    return passed == 0 && skipped > 0 ? allSkipped : 0;
}

} // namespace Win32Test
