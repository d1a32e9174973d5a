#include "FileErrors.h"

#include "Messages.h"
#include "System.h"

namespace protoreg::tool {

namespace {

using registry::FileProblem;

std::string Whose(unsigned uid) {
    return uid == 0 ? std::string("root's") : UserName(uid) + "'s";
}

std::string LinkText(const FileProblem& problem) {
    const std::string link = "the link " + Shown(problem.link);
    if (problem.rule == FileProblem::LinkRule::SharedDirectory) {
        return link + ", made by " + UserName(problem.linkOwner) + " in a shared directory of " +
               Whose(problem.targetOwner) +
               ", is not followed (there only your links and the directory owner's are)";
    }
    return link + ", which " + UserName(problem.linkOwner) + " controls, leads to a " +
           (problem.toDirectory ? "directory" : "file") + " of " + Whose(problem.targetOwner) +
           ": not followed";
}

}  // namespace

std::string ProblemText(const FileProblem& problem) {
    switch (problem.kind) {
        case FileProblem::Kind::None:
            break;
        case FileProblem::Kind::System:
            return ErrorText(problem.error);
        case FileProblem::Kind::NotRegular:
            return "not a regular file";
        case FileProblem::Kind::LinkRefused:
            return LinkText(problem);
        case FileProblem::Kind::Busy:
            return problem.byReader
                       ? "a read lock that a program which may only read the file holds keeps "
                         "edits out"
                       : "the file is being edited by another process";
        case FileProblem::Kind::TooLarge:
            return "too large: working on it would hold more than " +
                   std::to_string(registry::MostBytesHeld() >> 20) + " MB of it in memory";
        case FileProblem::Kind::Changing:
            return "another program kept changing the file";
    }
    return "the system gave no reason";
}

void FailRead(const std::string& path, const FileProblem& problem) {
    const std::string file = Shown(path) + ": ";
    switch (problem.kind) {
        case FileProblem::Kind::NotRegular:
            FailFile("not-regular", file + "not a regular file");
        case FileProblem::Kind::LinkRefused:
            FailFile("link-refused", file + ProblemText(problem));
        case FileProblem::Kind::TooLarge:
            FailFile("unreadable", file + ProblemText(problem));
        case FileProblem::Kind::System:
            if (!problem.at.empty()) {
                FailFile("missing",
                         file + (problem.missing
                                     ? "the directory " + Shown(problem.at) + " does not exist"
                                     : Shown(problem.at) + " is not a directory"));
            }
            if (problem.missing) {
                FailFile("missing", file + "no such file");
            }
            break;
        default:
            break;
    }
    FailFile("unreadable", file + "cannot read: " + ProblemText(problem));
}

bool ReadInput(const std::string& path, std::string& bytes, std::string& problem) {
    switch (ReadStream(path, bytes, problem)) {
        case StreamRead::Read:
            return true;
        case StreamRead::Failed:
            return false;
        case StreamRead::NotAStream:
            break;
    }
    FileProblem why;
    if (registry::ReadWholeFile(path.c_str(), bytes, why)) {
        return true;
    }
    switch (why.kind) {
        case FileProblem::Kind::NotRegular:
        case FileProblem::Kind::LinkRefused:
        case FileProblem::Kind::TooLarge:
            problem = ProblemText(why);
            break;
        default:
            problem =
                why.missing && why.at.empty() ? "no such file" : "cannot read: " + ProblemText(why);
            break;
    }
    return false;
}

}  // namespace protoreg::tool
