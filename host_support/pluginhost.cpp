// The value answers every host gives alike.

#include "pluginhost.h"

#include "plugininterface.h"

std::string valueOf(int id, const std::string &translationDir, const std::string &targetDir)
{
    switch (id) {
    case int(ValueId::TranslationDir):
        return translationDir;
    case int(ValueId::TargetDir):
        return targetDir;
    default:
        return std::string();
    }
}
