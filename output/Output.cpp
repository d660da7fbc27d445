/*
 * Carries a command's bytes to standard output, to an existing device or pipe, or to a new file
 * that takes the target's place at commit(). A Destination looks at the target once, and open()
 * turns what it found into a descriptor, a name for messages and a slot in the signal guard.
 * write() and wrote() count into the same total and share the limit test in allows(), and the
 * first failure blocks later writes until the next open(). commit() and discard() both end by
 * giving up the descriptor, the temporary name and the guard.
 */
#include "output/Output.h"

#include "cli/CommandLine.h"
#include "output/OutputPlatform.h"

namespace telmora {

namespace {

// What a signal that ends the export leaves said on standard error. It is
// written by the signal handler, which cannot escape it then, so the name is
// escaped now like every other message's.
std::string interruptedLine(const std::string& program, const std::string& name, bool replacing)
{
    return program + ": interrupted: " + cli::escapedForTerminal(name) +
           (replacing ? " left as it was.\n" : " is cut short.\n");
}

}  // namespace

Destination::Destination(std::string target)
    : target_(std::move(target)), standardOutput_(namesStandardOutput(target_))
{
    if (standardOutput_) {
        terminal_ = isTerminal(1);
        bool regular = false;
        regularOutput_ = output::describeDescriptor(1, regular, found_.identity) && regular;
        return;
    }
    // A failed look leaves its reason in problem_, which open() reports before it acts on found_;
    // an empty target is refused there too.
    if (!target_.empty() && !output::inspect(target_, found_, problem_))
        found_ = {};
}

bool Output::open(const Destination& destination, const std::string& inputPath,
                  const FileIdentity& input)
{
    const std::string& target = destination.target();
    const TargetFile& found = destination.found_;
    auto refuse = [this](const std::string& name) {
        message_ = cli::quoted(name) + " is the recording itself; choose another output.";
        return false;
    };
    target_ = target;
    message_.clear();
    failed_ = writeFailed_ = false;
    written_ = 0;
    if (destination.standardOutput()) {
        name_ = "standard output";
        // Redirections such as `>>IN` or `1<>IN` make the recording the output.
        if (destination.regularOutput_ && found.identity == input)
            return refuse(inputPath);
        fd_ = output::standardOutput();
        // Descriptor 1 is borrowed, so neither commit() nor discard() may close it.
        closeOnEnd_ = false;
        guard_ = output::guard("", interruptedLine(program_, name_, false));
        return true;
    }
    name_ = cli::quoted(target);
    if (target.empty()) {
        message_ = "cannot write " + name_ + ": no name was given.";
        return false;
    }
    if (!destination.problem_.empty()) {
        message_ = "cannot write " + name_ + ": " + destination.problem_ + ".";
        return false;
    }
    std::string reason;
    switch (found.kind) {
    case TargetFile::Kind::Folder:
        message_ = "cannot write " + name_ + ": it is a folder.";
        return false;
    case TargetFile::Kind::Other:
        // A device or a pipe cannot be replaced, only written to.
        fd_ = output::openExisting(target, reason);
        break;
    case TargetFile::Kind::RegularFile:
        if (found.identity == input)
            return refuse(target);
        // The file goes to the resolved path, while name_ keeps the one the user gave.
        target_ = found.real;
        [[fallthrough]];
    case TargetFile::Kind::Missing:
        fd_ = output::createTemporary(target_, temporary_, reason);
        replacing_ = true;
        break;
    }
    if (fd_ < 0) {
        message_ = "cannot write " + name_ + ": " + reason + ".";
        replacing_ = false;
        return false;
    }
    closeOnEnd_ = true;
    guard_ = output::guard(temporary_, interruptedLine(program_, name_, replacing_));
    return true;
}

bool Output::write(const void* head, std::size_t headSize, const void* body, std::size_t bodySize)
{
    if (failed_ || !allows(std::uint64_t{headSize} + bodySize))
        return false;
    int error = writeAll(fd_, head, headSize, body, bodySize);
    if (error != 0) {
        fail(error);
        return false;
    }
    written_ += headSize + bodySize;
    return true;
}

bool Output::allows(std::uint64_t more)
{
    if (failed_)
        return false;
    // Testing `more` first keeps the subtraction from wrapping, and subtracting avoids an
    // overflowing sum. With a limit of 100 and 90 written, 10 more pass (90 <= 90) and 11 do not
    // (90 > 89).
    if (more <= limit_ && written_ <= limit_ - more)
        return true;
    failed_ = writeFailed_ = true;
    message_ = name_ + " would take more than " + std::to_string(limit_) +
               " bytes; --max-bytes BYTES allows more.";
    return false;
}

bool Output::wrote(std::uint64_t total)
{
    // `total` is a running count: with 100 counted, 150 asks allows() for 50 more, and an equal or
    // smaller total changes nothing.
    if (total > written_) {
        if (!allows(total - written_))
            return false;
        written_ = total;
    }
    return !failed_;
}

void Output::fail(int error, const std::string& reason)
{
    if (failed_)
        return;
    failed_ = true;
    writeFailed_ = error != 0;
    // A reader that left a stream still stops further writes, but the empty message gives the
    // caller nothing to print.
    if (error != 0 && output::readerGone(error) && !replacing_)
        message_.clear();
    else
        message_ = "cannot write " + name_ + ": " + (error != 0 ? output::reasonOf(error) : reason) +
                   ".";
}

bool Output::commit()
{
    std::string reason;
    bool fine = true;
    if (replacing_ && fd_ >= 0) {
        fine = output::place(fd_, temporary_, target_, guard_, reason);
        // place() has already released the slot, so it is forgotten here and the unguard() below
        // does not release it twice.
        if (fine)
            guard_ = -1;
    } else if (closeOnEnd_ && fd_ >= 0) {
        fine = output::finish(fd_, reason);
    }
    // The descriptor is forgotten even on failure, since discard() would otherwise close it a
    // second time.
    fd_ = -1;
    closeOnEnd_ = false;
    if (!fine) {
        fail(0, reason);
        discard();
        return false;
    }
    output::unguard(guard_);
    guard_ = -1;
    temporary_.clear();
    replacing_ = false;
    committed_ = true;
    return true;
}

void Output::discard()
{
    if (closeOnEnd_ && fd_ >= 0)
        output::closeQuietly(fd_);
    fd_ = -1;
    closeOnEnd_ = false;
    if (!temporary_.empty())
        output::removeFile(temporary_);
    temporary_.clear();
    replacing_ = false;
    // The guard goes last, so a signal that arrives before the file is removed still has its name
    // to unlink.
    output::unguard(guard_);
    guard_ = -1;
}

}  // namespace telmora
