// A settings file rewritten whole, or removed, as one edit: what takes an
// edit back byte for byte. The same steps as any edit (SettingsEdit.h): the
// path resolved once and the file opened under the edit's locks, read
// whole, the caller's decision, the write through the save's own replace
// (or the removal of the very file that was read), and the read-back;
// started over where another program changed the file between the read and
// the write, five attempts at most.
#ifndef PROTOREG_REGISTRY_SETTINGSREWRITE_H
#define PROTOREG_REGISTRY_SETTINGSREWRITE_H

#include <functional>
#include <string>

#include "registry/SettingsEdit.h"
#include "registry/SettingsFile.h"

namespace protoreg::registry {

// What the caller makes of the file as read.
struct Rewrite {
    enum class Kind {
        Keep,    // nothing to write
        Bytes,   // the file becomes `bytes` (or is created from them)
        Remove,  // the file goes
    };
    Kind kind = Kind::Keep;
    std::string bytes;
};

struct RewriteHooks {
    // Right after the open, before anything is read (see EditHooks::opened).
    std::function<void(SettingsFile& file)> opened;
    // With the file read whole (or Missing): what to do with it. May end the
    // edit by throwing; nothing is then written.
    std::function<Rewrite(SettingsFile& file)> decide;
    // Once the write or the removal took, the locks still held.
    std::function<void(SettingsFile& file)> saved;
};

// Rewrites the file at `path` by the steps above. `options.locks`,
// `lockWaitMilliseconds` and `preview` apply as to an edit; the file is
// always read whole and, after a write, read back. For a removal that took,
// the outcome is Saved.
EditOutcome RewriteSettings(const char* path, const EditOptions& options,
                            const RewriteHooks& hooks);

}  // namespace protoreg::registry

#endif  // PROTOREG_REGISTRY_SETTINGSREWRITE_H
