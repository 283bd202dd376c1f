// Per-user folders as the framework knows them.
#pragma once

#include <string>

namespace FB {
namespace System {

// The local application-data folder for the given maker name, UTF-8: dataHome()/name. Throws
// std::runtime_error("Could not find path") when there is no home folder at all.
std::string getLocalAppDataPath(const std::string& name);

// The user's data home: $XDG_DATA_HOME when it is absolute, else homeFolder()/.local/share; ""
// when there is no home folder at all. owner, when given, receives the folder that holds the
// data home and is not the data home's to make: the home folder, or "/" for XDG_DATA_HOME.
std::string dataHome(std::string* owner = nullptr);

// The user's home folder: environmentHome(), or, when that gives none, the home folder of the user
// database (the lookup below); "" when neither gives one.
std::string homeFolder();

// $HOME when it is an absolute path; "" when it is unset, empty or relative.
std::string environmentHome();

// The home folder that the user database (getpwuid) gives the process's real user; "" when the
// database has no entry for it or the entry names no absolute folder.
std::string userDatabaseHome();

// Where homeFolder looks once HOME gives none: userDatabaseHome, unless replaced (a test stands
// for a user that the database does not know). A null lookup restores userDatabaseHome. Returns the
// lookup it replaces. Any thread.
typedef std::string (*HomeLookup)();
HomeLookup setHomeLookup(HomeLookup lookup);

}  // namespace System
}  // namespace FB
