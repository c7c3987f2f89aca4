#pragma once

#include <QString>

namespace vorn {

// The application's identity, as logs, reports and usage signals name it.
struct AppInfo {
    static QString name();       // "Vorn"
    static QString version();    // the project version, e.g. "0.1.0"
    static QString identifier(); // reverse-DNS identifier, also the keyring service name
};

} // namespace vorn
