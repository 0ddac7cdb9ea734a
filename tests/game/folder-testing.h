// folder-testing.h: the files of a test's own folder, read, written and
// listed, for the suites that check how the game keeps its files.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The names in a folder, "." and ".." left out.
inline std::set<std::string> names_in(const std::string &folder)
{
    std::set<std::string> names;
    DIR *d = opendir(folder.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.insert(e->d_name);
    closedir(d);
    return names;
}

// The temporary files a save of `file` ("best-score", "top-ten") left in
// the folder: "<file>.tmp." and six letters.
inline int temporaries_in(const std::string &folder, const std::string &file)
{
    int n = 0;
    for (const std::string &name : names_in(folder))
        n += name.rfind(file + ".tmp.", 0) == 0;
    return n;
}
