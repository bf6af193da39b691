// The placeholder table and the search and replacement on it.

#include "placeholdertable.h"

#include "platform.h"

#include <iterator>

namespace {

// One row of the table below, which the lookups in this file walk from top to bottom. Each name
// keeps its enclosing "%" signs, so a short name is not found inside a longer one: "%APPDATA%"
// does not match in "%COMMON_APPDATA%".
struct PlaceholderRow
{
    const char *placeholder;
    PlaceholderKind kind;
    // Has a meaning only for a SpecialFolder row; the two HostDirectory rows carry 0, which no
    // special folder in the table uses.
    int csidl;
};

// The order is the order of the search. "%COMMON_FAVORITE%" is spelt without the final S.
constexpr PlaceholderRow placeholderTable[] = {
    {targetDirPlaceholder, PlaceholderKind::HostDirectory, 0},
    {sourceDirPlaceholder, PlaceholderKind::HostDirectory, 0},
    {"%APPDATA%", PlaceholderKind::SpecialFolder, Platform::Csidl::AppData},
    {"%BITBUCKET%", PlaceholderKind::SpecialFolder, Platform::Csidl::BitBucket},
    {"%COMMON_ADMINTOOLS%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonAdminTools},
    {"%COMMON_APPDATA%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonAppData},
    {"%COMMON_DESKTOPDIRECTORY%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonDesktopDirectory},
    {"%COMMON_DOCUMENTS%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonDocuments},
    {"%COMMON_FAVORITE%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonFavorites},
    {"%COMMON_MUSIC%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonMusic},
    {"%COMMON_PICTURES%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonPictures},
    {"%COMMON_PROGRAMS%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonPrograms},
    {"%COMMON_STARTMENU%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonStartMenu},
    {"%COMMON_STARTUP%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonStartup},
    {"%COMMON_TEMPLATES%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonTemplates},
    {"%COMMON_VIDEO%", PlaceholderKind::SpecialFolder, Platform::Csidl::CommonVideo},
    {"%DESKTOPDIRECTORY%", PlaceholderKind::SpecialFolder, Platform::Csidl::DesktopDirectory},
    {"%FAVORITES%", PlaceholderKind::SpecialFolder, Platform::Csidl::Favorites},
    {"%LOCAL_APPDATA%", PlaceholderKind::SpecialFolder, Platform::Csidl::LocalAppData},
    {"%MYMUSIC%", PlaceholderKind::SpecialFolder, Platform::Csidl::MyMusic},
    {"%MYPICTURES%", PlaceholderKind::SpecialFolder, Platform::Csidl::MyPictures},
    {"%MYVIDEO%", PlaceholderKind::SpecialFolder, Platform::Csidl::MyVideo},
    {"%PROGRAM_FILES%", PlaceholderKind::SpecialFolder, Platform::Csidl::ProgramFiles},
    {"%PROGRAM_FILESX86%", PlaceholderKind::SpecialFolder, Platform::Csidl::ProgramFilesX86},
    {"%STARTMENU%", PlaceholderKind::SpecialFolder, Platform::Csidl::StartMenu},
    {"%STARTUP%", PlaceholderKind::SpecialFolder, Platform::Csidl::Startup},
    {"%SYSTEM%", PlaceholderKind::SpecialFolder, Platform::Csidl::System},
    {"%SYSTEMX86%", PlaceholderKind::SpecialFolder, Platform::Csidl::SystemX86},
    {"%TEMPLATES%", PlaceholderKind::SpecialFolder, Platform::Csidl::Templates},
    {"%WINDOWS%", PlaceholderKind::SpecialFolder, Platform::Csidl::Windows},
};
// Two host directories and 28 special folders. Adding or dropping a row stops the build until this
// count is changed with it.
static_assert(std::size(placeholderTable) == 30);

// Takes both kinds on every platform, since a path may mix "/" as written in it with native
// separators from a special folder.
bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

} // namespace

// In one pass, so that a value that itself looks like the placeholder is not expanded again. A
// value ending in a separator (a root such as "/" or "C:\") before a separator in the path gives
// one separator, not two: "//bin" would be logged and, on Windows, read as the start of a
// network path.
QString replacedPlaceholder(const QString &path, const QString &placeholder, const QString &value)
{
    QString result;
    // Start of the part of path not yet copied to result. The search resumes here, in path and
    // never in result. The placeholder must not be empty: an empty one would match without moving
    // this forward, and the loop would not end.
    qsizetype from = 0;
    for (qsizetype at = path.indexOf(placeholder, 0, Qt::CaseInsensitive); at >= 0;
         at = path.indexOf(placeholder, from, Qt::CaseInsensitive)) {
        result += path.mid(from, at - from);
        from = at + placeholder.size();
        // The size check covers a placeholder that ends the path, where the value stays whole:
        // "%TargetDir%" with "/" gives "/". With "C:\", "%TargetDir%/bin" has its "/" at index 11,
        // so the value is cut to "C:" and the result is "C:/bin".
        const bool separatorFollows = from < path.size() && isSeparator(path[from]);
        result +=
            separatorFollows && !value.isEmpty() && isSeparator(value.back()) ? value.chopped(1) : value;
    }
    // Without a match, from is still 0 and the path comes back unchanged.
    return result + path.mid(from);
}

PlaceholderKind findPlaceholder(const QString &path, QString &placeholder, int &csidl)
{
    placeholder.clear();
    csidl = 0;
    for (const PlaceholderRow &row : placeholderTable) {
        const QLatin1String name(row.placeholder);
        if (path.contains(name, Qt::CaseInsensitive)) {
            // The table's spelling, not the path's: placeholderValue compares it case-sensitively
            // with targetDirPlaceholder, so "%targetdir%" passed on as written would be expanded
            // to the setup folder.
            placeholder = name;
            csidl = row.csidl;
            return row.kind;
        }
    }
    return PlaceholderKind::None;
}

bool containsPlaceholder(const QString &path)
{
    QString placeholder;
    int csidl = 0;
    return findPlaceholder(path, placeholder, csidl) != PlaceholderKind::None;
}

bool isPlaceholder(const QString &text)
{
    for (const PlaceholderRow &row : placeholderTable) {
        // Compares the whole text, unlike findPlaceholder: "%temPLates%" passes, but
        // "%TEMPLATES%/a" and "TEMPLATES" do not.
        if (text.compare(QLatin1String(row.placeholder), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList placeholderNames()
{
    QStringList names;
    for (const PlaceholderRow &row : placeholderTable)
        names.append(QLatin1String(row.placeholder));
    return names;
}
