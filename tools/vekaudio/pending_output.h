// An output file that appears whole or not at all: the conversion writes a
// temporary file beside the target, and only a finished file is renamed
// over it. A conversion that fails, is interrupted (SIGINT, SIGTERM, SIGHUP)
// or is killed outright leaves neither a partial target nor the temporary
// file: a small guardian process removes it when this process dies without
// having committed or discarded it.
#pragma once

#include <string>
#include <sys/types.h>

namespace vekaudio {

class PendingOutput {
public:
    PendingOutput() = default;
    ~PendingOutput();  // discards what was not committed
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Makes the temporary file ".NAME.XXXXXX.EXT" in the target's folder (the
    // same extension, so that the library picks the target's kind); false
    // with the reason in *error when it cannot. An existing target that is
    // not a regular file (a device, a pipe) is written directly; one that is
    // a symbolic link keeps it (the file it names is replaced).
    bool Begin(const std::string& target, std::string* error);

    // The name to write to.
    const std::string& Path() const { return path_; }

    // Puts the finished file in the target's place. Without `replace` an
    // existing target is kept and the call fails with *exists set.
    bool Commit(bool replace, bool* exists, std::string* error);

    // Removes the temporary file.
    void Discard();

private:
    void StartGuardian();
    void ReleaseGuardian();

    std::string target_, path_;
    bool direct_ = false;
    bool pending_ = false;
    int guardianPipe_ = -1;
    pid_t guardian_ = -1;
};

}  // namespace vekaudio
