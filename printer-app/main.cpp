// rasterout-printer-app: an IPP printer application for the printer, built
// on PAPPL's main loop (server, add, submit, jobs, drivers, shutdown ...
// and the web interface).  The server's system comes from the options of
// the `server` subcommand:
//   -o listen-hostname=HOST   where it listens (default localhost; * for
//                             every address)
//   -o server-port=PORT       its IPP port (default: PAPPL chooses)
//   -o state-file=FILE        where printers and settings are kept; the
//                             server's TLS keys go to the folder ssl beside it
//   -o spool-directory=DIR    where jobs are spooled
//   -o log-file=FILE, -o log-level=debug|info|warn|error|fatal
#include <cups/cups.h>
#include <pappl/pappl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_strings.h"
#include "driver.h"
#include "pdf_job.h"

namespace {

// Name of the program, its state file and its spool folder.
constexpr const char* kName = "rasterout-printer-app";
constexpr const char* kVersion = RASTEROUT_VERSION;  // the project's, from the build

// Where the state is kept: the state-file option, or the file "state" in
// the application's own folder of the user (the system's when run as root).
std::string StateFile(int count, cups_option_t* options)
{
    if (const char* file = cupsGetOption("state-file", count, options)) return file;
    if (getuid() == 0) return std::string("/var/lib/") + kName + "/state";
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
        return std::string(config) + "/" + kName + "/state";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/" + kName + "/state";
}

// The folder that holds `file` ("." for a bare name).
std::string FolderOf(const std::string& file)
{
    const std::size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// Makes `folder` and its missing parents, private to the user (0700);
// true when it exists afterwards.
bool MakeFolder(const std::string& folder)
{
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolder(folder.substr(0, slash))) return false;
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Where jobs are spooled: the spool-directory option, or the usual folder.
std::string SpoolDirectory(int count, cups_option_t* options)
{
    if (const char* dir = cupsGetOption("spool-directory", count, options)) return dir;
    if (getuid() == 0) return std::string("/var/spool/") + kName;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0') {
        return std::string(cache) + "/" + kName;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.cache/" + kName;
}

// The log level of a log-level value; warnings when none is given.
bool LogLevel(const char* value, pappl_loglevel_t* level)
{
    struct Named {
        const char* name;
        pappl_loglevel_t level;
    };
    static const Named kLevels[] = {{"debug", PAPPL_LOGLEVEL_DEBUG}, {"info", PAPPL_LOGLEVEL_INFO},
                                    {"warn", PAPPL_LOGLEVEL_WARN},   {"error", PAPPL_LOGLEVEL_ERROR},
                                    {"fatal", PAPPL_LOGLEVEL_FATAL}};
    *level = PAPPL_LOGLEVEL_WARN;
    if (value == nullptr) return true;
    for (const Named& named : kLevels) {
        if (std::strcmp(value, named.name) == 0) {
            *level = named.level;
            return true;
        }
    }
    return false;
}

// The state file the save callback writes, and the folder of the server's
// TLS keys (its self-signed certificate, made on the first ipps
// connection); both set once by the system callback.
std::string gStateFile;
std::string gTlsFolder;

// Points libcups's server credentials at the TLS folder for the system's
// host name.  PAPPL sets them to libcups's default folder (/etc/cups/ssl for
// root, ~/.cups/ssl for others) when it creates the system and whenever the
// host name changes, which would leave keys outside the application's state.
void KeepTlsKeysInState(pappl_system_t* system)
{
    char host[256] = "localhost";
    papplSystemGetHostName(system, host, sizeof host);
    cupsSetServerCredentials(gTlsFolder.c_str(), host, 1);
}

// Saves the system's state to its state file when PAPPL asks (after every
// change of settings, a new host name among them).
bool SaveState(pappl_system_t* system, void* /*context*/)
{
    KeepTlsKeysInState(system);
    return papplSystemSaveState(system, gStateFile.c_str());
}

// Creates the server's system from the server's options.
pappl_system_t* CreateSystem(int count, cups_option_t* options, void* /*context*/)
{
    pappl_loglevel_t level = PAPPL_LOGLEVEL_WARN;
    if (!LogLevel(cupsGetOption("log-level", count, options), &level)) {
        std::fprintf(stderr, "%s: log-level must be debug, info, warn, error or fatal\n", kName);
        return nullptr;
    }
    int port = 0;
    if (const char* value = cupsGetOption("server-port", count, options)) {
        char* end = nullptr;
        const long number = std::strtol(value, &end, 10);
        if (end == value || *end != '\0' || number < 1 || number > 65535) {
            std::fprintf(stderr, "%s: server-port must be a port number (1 to 65535)\n", kName);
            return nullptr;
        }
        port = static_cast<int>(number);
    }
    const char* listen = cupsGetOption("listen-hostname", count, options);
    if (listen == nullptr) listen = "localhost";
    const char* logFile = cupsGetOption("log-file", count, options);
    if (logFile == nullptr) logFile = "-";
    const std::string spool = SpoolDirectory(count, options);
    gStateFile = StateFile(count, options);
    const std::string stateFolder = FolderOf(gStateFile);
    gTlsFolder = stateFolder + "/ssl";
    if (!MakeFolder(stateFolder) || !MakeFolder(gTlsFolder)) {
        std::fprintf(stderr, "%s: cannot make the state folder %s: %s\n", kName, gTlsFolder.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    // Threads that start later read libcups's default folder for root from
    // CUPS_SERVERROOT: make that the state folder too, so a PAPPL call with
    // the default lands in the same ssl folder.
    if (getuid() == 0) setenv("CUPS_SERVERROOT", stateFolder.c_str(), 1);

    pappl_system_t* system = papplSystemCreate(
        PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG, kName, port,
        "_print,_universal", spool.c_str(), logFile, level, nullptr, false);
    if (system == nullptr) return nullptr;
    // "*" is every address (PAPPL's "any" addresses, 0.0.0.0 and [::]).
    if (!papplSystemAddListeners(system, std::strcmp(listen, "*") == 0 ? nullptr : listen)) {
        std::fprintf(stderr, "%s: cannot listen on %s\n", kName, listen);
        papplSystemDelete(system);
        return nullptr;
    }
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", rasterout::app::PrintPdf, nullptr);
    papplSystemAddStringsData(system, "/en.strings", "en", rasterout::app::kEnglishStrings);
    int drivers = 0;
    pappl_pr_driver_t* list = rasterout::app::Drivers(&drivers);
    papplSystemSetPrinterDrivers(system, drivers, list, rasterout::app::AutoAddCallback,
                                 rasterout::app::ConfigurePrinter, rasterout::app::DriverCallback, nullptr);
    // PAPPL 1.3.1's web pages crash without a footer: they look its text up
    // in the strings even when there is none.
    papplSystemSetFooterHTML(system, "rasterout printer application");
    if (!papplSystemLoadState(system, gStateFile.c_str())) papplSystemSetDNSSDName(system, kName);
    // Printers loaded from the state were not created through the create
    // callback.
    papplSystemIteratePrinters(system, rasterout::app::ConfigurePrinter, nullptr);
    KeepTlsKeysInState(system);
    papplSystemSetSaveCallback(system, SaveState, nullptr);
    return system;
}

}  // namespace

// Runs PAPPL's main loop with the application's driver and system.
int main(int argc, char* argv[])
{
    int drivers = 0;
    pappl_pr_driver_t* list = rasterout::app::Drivers(&drivers);
    return papplMainloop(argc, argv, kVersion, nullptr, drivers, list, rasterout::app::AutoAddCallback,
                         rasterout::app::DriverCallback, nullptr, nullptr, CreateSystem, nullptr, nullptr);
}
