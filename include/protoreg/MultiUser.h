// protoreg: the protocol make-up of one multi-protocol configuration.
//
// A CMultiUser holds five ordered lists of protocol type names:
//
//   multiTypes         every type that belongs to the configuration
//   activeTypes        the types that are switched on
//   generateTypes      the types marked for generation
//   hiddenTypes        types that are known but hidden
//   recordedProtocols  the protocols that were recorded
//
// It answers membership questions on them, changes them one name at a time or
// a whole list at a time from comma-separated list text, hands them out as
// text or as string arrays, and loads and saves all but the hidden list in the
// section "General" of an INI-form settings file.
//
// Type names. Any string is a type name, the empty one included. Membership
// operations compare names exactly: byte for byte, case-sensitive, nothing
// trimmed. Only the load-time rules of LoadTypes ignore letter case.
//
// Lists. A list keeps its names in arrival order; nothing sorts it. A list may
// hold the same name twice and may hold the empty name (the text setters store
// every comma-separated piece as it comes), but the one-name updates never
// append a name that the list already holds, and remove only the first equal
// name. No rule ties the lists to one another.
//
// List text. The names of a list in order, each written byte for byte,
// separated by single commas; nothing is quoted or escaped. A comma goes in
// front of a name only when the text built so far is not empty, so empty names
// at the head of a list leave no trace. Parsing cuts at every comma: a text
// with k commas gives k+1 names.
//
// Ownership. The object owns its lists. Every argument is taken by value and
// never changed; every string returned and every array filled is an
// independent copy owned by the caller, valid after the object is destroyed.
// Host and library must use the same C++ standard library (the same shared
// runtime), since strings and arrays are allocated on one side and released on
// the other.
//
// Errors. No method returns an error code or throws one of its own. When
// memory runs out, std::bad_alloc passes to the caller unchanged; nothing is
// caught and nothing already changed is undone (each method says what state
// that leaves).
//
// Thread safety. The library keeps no shared state: different objects may be
// used on different threads at once; calls on one object must be serialised by
// the caller.
#ifndef PROTOREG_MULTIUSER_H
#define PROTOREG_MULTIUSER_H

#include <string>
#include <vector>

// How the class is declared, in three states: exported while the library
// itself is built (PROTOREG_BUILDING; a Windows DLL may export it through a
// module-definition file instead); plain for code linked with the library's
// objects directly, such as its own tests and tools, and for static builds
// (PROTOREG_STATIC); imported for every other host, which defines nothing.
#if defined(PROTOREG_BUILDING)
#if defined(_WIN32)
#define PROTOREG_API __declspec(dllexport)
#else
#define PROTOREG_API __attribute__((visibility("default")))
#endif
#elif defined(PROTOREG_STATIC)
#define PROTOREG_API
#elif defined(_WIN32)
#define PROTOREG_API __declspec(dllimport)
#else
#define PROTOREG_API __attribute__((visibility("default")))
#endif

// The narrow string: type names and list text, in the host's 8-bit encoding
// (UTF-8 on Linux, the ANSI code page on Windows).
using CString = std::string;

// The string array through which a list is handed out.
using CStringArray = std::vector<std::string>;

class PROTOREG_API CMultiUser {
  public:
    // Builds the five lists, all empty. Reads no settings.
    CMultiUser();

    // Releases the five lists and every name in them.
    virtual ~CMultiUser();

    // An object is created, used in place and destroyed; it is never copied.
    CMultiUser(const CMultiUser&) = delete;
    CMultiUser& operator=(const CMultiUser&) = delete;

    // ---- One name at a time -------------------------------------------------

    // Returns 1 if the active list holds `typeName` (exact comparison), else 0.
    // Changes nothing.
    int IsActiveType(CString typeName);

    // Adds `typeName` to the configuration and switches it on or off.
    // First appends it to the multi list if that list lacks it (whatever the
    // flag; nothing is ever removed from the multi list). Then, on the active
    // list: flag non-zero appends the name if absent; flag zero removes the
    // first equal name only (later copies stay). Any non-zero flag, negative
    // included, means on. If memory runs out on the active list, the name
    // appended to the multi list stays there.
    void SetType(CString typeName, int flag);

    // Returns 1 if the generate list holds `typeName` (exact comparison), else
    // 0. Changes nothing.
    int IsGenerateType(CString typeName);

    // Marks `typeName` for generation (flag non-zero: appended if absent) or
    // unmarks it (flag zero: the first equal name is removed). Only the
    // generate list is read or changed; the multi list is not consulted.
    void SetGenerateType(CString typeName, int flag);

    // Appends `typeName` to the hidden list if that list lacks it. The hidden
    // list is only ever grown: nothing removes, clears, hands out, loads or
    // saves it. IsInTypes is the only way to read it.
    void SetHiddenType(CString typeName);

    // Returns 1 if the multi list or the hidden list holds `typeName`, else 0.
    // `hidden` is always written, first with 0 before any search; it is set to
    // 1 only when the name is absent from the multi list and present in the
    // hidden list. The active and generate lists play no part.
    int IsInTypes(CString typeName, int& hidden);

    // ---- Whole lists as text or arrays --------------------------------------
    //
    // For each stored list (multi, active, generate, recorded):
    //  - the text getter returns the list text of the list;
    //  - the array getter empties `names` and fills it with a copy of the list,
    //    in order (if memory runs out it may hold part of the copy);
    //  - the text setter empties the list and fills it from `text`, one name
    //    per comma-separated piece, in order, blanks and case kept. If memory
    //    runs out, the list holds the names parsed so far.
    // Getters change nothing. Setting one list never changes another.

    CString GetMultiTypes();
    void GetMultiTypes(CStringArray& names);
    // An empty `text` is ignored: the multi list stays exactly as it was.
    void SetMultiTypes(CString text);

    CString GetActiveTypes();
    void GetActiveTypes(CStringArray& names);
    // An empty `text` is ignored: the active list stays exactly as it was.
    void SetActiveTypes(CString text);

    CString GetGenerateTypes();
    void GetGenerateTypes(CStringArray& names);
    // An empty `text` is ignored: the generate list stays exactly as it was.
    void SetGenerateTypes(CString text);

    CString GetRecordedProtocols();
    void GetRecordedProtocols(CStringArray& names);
    // An empty `text` is parsed like any other: the recorded list then holds
    // exactly one name, the empty name.
    void SetRecordedProtocols(CString text);

    // ---- Settings file -------------------------------------------------------

    // Loads the multi, active, generate and recorded lists from the settings
    // file at `path` (NUL-terminated narrow text).
    //
    // A null or empty path returns at once with nothing changed. Otherwise the
    // four lists are emptied, the file is read once, and each non-empty value
    // of section "General" (keys "AdditionalTypes", "ActiveTypes",
    // "GenerateTypes", "RecordedProtocols") is handed to its text setter.
    // Then, in memory only:
    //  - if the multi list is still empty, a non-empty "ExtraKeys" /
    //    "AdditionalTypes" fills both the multi and the active list;
    //  - if the generate list is still empty, it becomes a copy of the active
    //    list;
    //  - if "General" / "Type" is "Multi" (any letter case) and the multi list
    //    holds both "KXWeb" and "SapGui" (any letter case), its last "KXWeb"
    //    entry becomes "SAP_Web", and so does the first "KXWeb" entry of the
    //    active and of the generate list.
    // Values are read whole, however long. The file is opened once and read
    // from its start only as far as these values need. Symbolic links are
    // followed by the rules of docs/saving.md, "Links" (a caller who
    // bypasses permission checks, such as root, is led by a link only to
    // what the link's controllers own). A missing or
    // unreadable file, and anything that is not a regular file (a FIFO, a
    // device, a directory: never opened, never waited for), reads as an
    // empty one (the four lists end empty). The hidden list is never
    // touched. Nothing is written.
    //
    // Outcome: when it returns, errno (on Windows GetLastError(); see
    // <protoreg/Outcome.h>) is 0 where the file was read, whatever it was
    // before the call, and otherwise the cause:
    //  - ENOENT (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND): no such file,
    //    or a missing directory on the way;
    //  - EACCES, EPERM (ERROR_ACCESS_DENIED): not allowed to read it, or a
    //    link that is not followed (docs/saving.md, "Links");
    //  - EISDIR or EINVAL: not a regular file (a directory, a FIFO, a
    //    device);
    //  - EFBIG (ERROR_FILE_TOO_LARGE): more than a read holds would have to
    //    be held (docs/saving.md, "Memory");
    //  - EINVAL (ERROR_INVALID_NAME): a null or empty path;
    //  - any other error of the system's calls (EMFILE, EIO, ...).
    void LoadTypes(const char* path);

    // Saves the multi, active, generate and recorded lists, as list text, as
    // the keys "AdditionalTypes", "ActiveTypes", "GenerateTypes" and
    // "RecordedProtocols" of the first section "General" of the settings file
    // at `path`, creating the file or the section when missing (a file that
    // root creates in a directory of another user's belongs to that user and
    // the directory's group).
    //
    // A null or empty path returns at once. Every other byte of the file
    // (comments, other keys and sections, spacing, line endings, encoding) is
    // kept; a file whose four values are already the ones to be saved is not
    // touched.
    //
    // The path is resolved once for each attempt (symbolic links followed,
    // anywhere on the path, by the rules of docs/saving.md, "Links"), and the
    // file written is the file that was read. Another
    // writer's change between the read and the write (the path now naming
    // another file, or the file changed) is never overwritten or mixed in:
    // nothing of that attempt is written, and the save starts over from the
    // file the path names then, five times at most.
    //  - Normally the file is replaced in one atomic, durable step (a
    //    temporary file ".NAME.protoreg-tmp" beside it, flushed, renamed over
    //    it): a crash leaves the old file or the new one. The new file keeps
    //    the old one's owner, group, permission bits, ACL and extended
    //    attributes.
    //  - The file is rewritten in place instead when it has more than one hard
    //    link, when its owner, group, ACL or attributes cannot be given to a
    //    new file (for instance another user's file, saved by a user who may
    //    write it), or when the directory refuses the temporary file or the
    //    rename (a read-only or sticky directory, a bind-mounted file, a name
    //    too long for the temporary; on Windows, a file another program holds
    //    open). A write that fails there (no space, the file-size limit, a
    //    disk error) leaves the old file as it was: what can be checked is
    //    checked before any old byte changes, and old bytes already
    //    overwritten are put back (docs/saving.md, "In place"). A crash in
    //    the middle can leave a mix of old and new bytes.
    // The save writes nothing at all, silently, when the file exists but
    // cannot be read or written, the directory is missing, or a list text
    // cannot be stored on one line (it holds a CR, LF or NUL byte, or has no
    // UTF-16 form for a UTF-16 file). Whatever a load gave can be saved back.
    // The object is never changed. Saves of one file take turns: each holds a
    // lock on the file from its read to its write (a write lock on one byte
    // far beyond the file's end, which only those who may write the file can
    // take), and waits 30 seconds at most for whatever holds that byte;
    // then it writes nothing. A read lock there, which anyone who may read
    // the file can take, is waited for too: a reader can delay saves, never
    // make two of them mix (docs/saving.md, "Other writers"). A host that
    // loads, changes and saves can hold the edit lock around all three
    // (docs/saving.md, "The edit lock of a host"); the save's lock is another
    // byte, so that host's own save does not wait for it. A file that holds
    // the values already is found so by a read alone, before any lock or
    // open for writing: that save is done, whatever another saver is doing
    // and whether or not the caller may write the file.
    //
    // Outcome: when it returns, errno (on Windows GetLastError(); see
    // <protoreg/Outcome.h>) is 0 where the save took or found nothing to
    // change, whatever it was before the call, and otherwise the cause,
    // with the file left as it was:
    //  - ENOENT (ERROR_PATH_NOT_FOUND): no such directory;
    //  - EACCES, EPERM (ERROR_ACCESS_DENIED): not allowed to write the file
    //    or the directory, or a link that is not followed;
    //  - EBUSY (ERROR_BUSY): another edit or save, or a reader's lock, held
    //    the file for longer than the 30 seconds a save waits;
    //  - EINVAL (ERROR_INVALID_DATA): a list text that cannot stand on one
    //    line (a CR, LF or NUL byte);
    //  - EILSEQ (ERROR_NO_UNICODE_TRANSLATION): a name the file's encoding
    //    cannot hold (UTF-16);
    //  - EAGAIN (ERROR_RETRY): another program kept changing the file, at
    //    every attempt;
    //  - ENOSPC, EFBIG, EROFS, EIO, EMFILE, ... as the system's calls gave
    //    them (no space, the file-size limit, a read-only file system);
    //  - EISDIR or EINVAL: not a regular file; EINVAL (ERROR_INVALID_NAME)
    //    for a null or empty path.
    void SaveTypes(const char* path);

    // The five lists, in this order. They are public so that hosts can read
    // them directly; the methods above keep the rules stated for them.
    CStringArray multiTypes;
    CStringArray activeTypes;
    CStringArray generateTypes;
    CStringArray hiddenTypes;
    CStringArray recordedProtocols;
};

#endif  // PROTOREG_MULTIUSER_H
