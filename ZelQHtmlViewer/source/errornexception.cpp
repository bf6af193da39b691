// The viewer's set-up failure exception.

#include "errornexception.h"

namespace zelt {

ErrorNException::ErrorNException(const char *pszWhat, int errorNumber, const char *pszSourceFile,
                                 int sourceLine)
    : std::runtime_error(pszWhat), m_errorNumber(errorNumber), m_pszSourceFile(pszSourceFile),
      m_sourceLine(sourceLine)
{
}

int ErrorNException::errorNumber() const
{
    return m_errorNumber;
}

} // namespace zelt
