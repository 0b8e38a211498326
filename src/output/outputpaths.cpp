/*
 * Refuses a command's paths when writing one would replace something the command needs, querying
 * the file system but writing nothing. CheckOutputPaths takes the inputs first, then each output
 * in turn, and returns at the first conflict. It joins a name test for run files with a stat test
 * that exempts devices and pipes.
 */
#include "output/outputpaths.h"

#include <sys/stat.h>

#include "output/runrecord.h"
#include "output/shard.h"
#include "output/stagefile.h"
#include "output/tilesink.h"
#include "platform/fileio.h"

namespace halvex {

bool IsRunFileName(const std::string& name) {
  if (name == kManifestName || name == kStageJsonName) return true;
  int k = 0, n = 0;
  if (ParseShardManifestName(name, k, n)) return true;
  for (const TileFormat format : {TileFormat::Bmp, TileFormat::Png, TileFormat::Tiff}) {
    if (TileNumberOf(name.c_str(), TileSinkOf(format).Extension()) != 0) return true;
  }
  return false;
}

namespace {

// Whether writing `path` would replace a file: it names nothing yet or a
// regular file (a device or a pipe is written in place).
bool Replaceable(const std::string& path) {
  struct stat st {};
  // A stat that fails counts as replaceable, so an output not yet created is still checked. It
  // follows links: one to /dev/null is exempt like the device.
  return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

// Whether two given paths name one file that a write would replace.
bool Collide(const std::string& a, const std::string& b) { return Replaceable(a) && Replaceable(b) && SameFile(a, b); }

}  // namespace

Error CheckOutputPaths(const std::vector<GivenPath>& inputs, const std::vector<GivenPath>& outputs,
                       const std::string& runFolder, const std::string& runFolderAs) {
  using What = Error::Overwrites;
  std::string name;
  for (const GivenPath& in : inputs) {
    if (in.sPath.empty() || runFolder.empty()) continue;
    // EntryOfFolder has to come first, since it fills the `name` that IsRunFileName then reads.
    if (EntryOfFolder(in.sPath, runFolder, name) && IsRunFileName(name) && Replaceable(in.sPath)) {
      return Error::OutputOverwrites(runFolder, runFolderAs, What::InputInFolder, in.sPath);
    }
  }
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const GivenPath& out = outputs[k];
    if (out.sPath.empty()) continue;
    for (const GivenPath& in : inputs) {
      if (!in.sPath.empty() && Collide(out.sPath, in.sPath)) {
        return Error::OutputOverwrites(out.sPath, out.sAs, What::Input, in.sPath);
      }
    }
    if (!runFolder.empty() && EntryOfFolder(out.sPath, runFolder, name) && IsRunFileName(name) &&
        Replaceable(out.sPath)) {
      return Error::OutputOverwrites(out.sPath, out.sAs, What::FolderFile, runFolder);
    }
    // Looking only at earlier outputs tests each pair once and reports the later: given regular
    // files A, B, A, the third is refused, naming the first.
    for (std::size_t j = 0; j < k; ++j) {
      const GivenPath& other = outputs[j];
      if (!other.sPath.empty() && Collide(out.sPath, other.sPath)) {
        return Error::OutputOverwrites(out.sPath, out.sAs, What::OtherOutput, other.sAs + " " + other.sPath);
      }
    }
  }
  return {};
}

}  // namespace halvex
