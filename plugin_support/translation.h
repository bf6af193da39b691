// The conversion of texts that cross the host boundary. The plug-in's language and translator
// are part of its state (pluginstate.h); what a doWork does with them on entry is defined in
// translation.cpp.
#pragma once

#include <QString>

#include <string>

// A host text up to its first NUL, decoded as UTF-8, and a text for the host.
QString fromHost(const std::string &text);
std::string toHost(const QString &text);
