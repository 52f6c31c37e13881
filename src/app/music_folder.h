#pragma once
// The user's Music folder: the default destination of converted files.

#include <string>

namespace aurelith {

/// The XDG music directory ($XDG_MUSIC_DIR, else the user-dirs.dirs entry), else ~/Music.
std::string userMusicFolder();

} // namespace aurelith
