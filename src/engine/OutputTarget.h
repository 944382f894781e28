#pragma once
// Where an output file is written while its task runs, and what happens to it when the
// task ends.
//
// A local file is written under a hidden temporary name in its own folder,
// ".<name>.part-XXXXXX.<extension>", and only renamed over the output path when the task
// ends with a complete file (Commit). When the task fails, is stopped or never runs, the
// temporary file is removed (Discard) and whatever was at the output path before stays as it
// was. The muxer is chosen from the real output name (or the forced format) before the
// temporary name exists, so the temporary name never decides the container.
//
// While the task is set up and runs, an output path that did not exist is held by an empty
// placeholder file, so that callers choosing free names (which test for existing files) do
// not give the same name to two outputs. Discard removes the placeholder again; Commit
// renames the finished file over it.
//
// Everything that is not a plain local file (a pipe, "-", a device such as /dev/null, a
// URL with a protocol, or a muxer that opens its own files) is written directly.

#include <QString>

#include <string>

class TOutputTarget {
  public:
    TOutputTarget() = default;
    ~TOutputTarget();
    TOutputTarget(const TOutputTarget&) = delete;
    TOutputTarget& operator=(const TOutputTarget&) = delete;

    // Chooses where to write `path`. direct: the muxer opens its own files. On failure
    // (no temporary name can be made) returns false with the reason in error.
    bool Prepare(const QString& path, bool direct, std::string& error);
    // The name the muxer writes to: the temporary name, or the output path itself.
    const QString& WriteName() const { return m_writeName; }
    bool Temporary() const { return m_temporary; }
    const QString& Path() const { return m_path; }

    // Moves the written file to the output path. False with the reason on failure (the
    // temporary file is removed then).
    bool Commit(std::string& error);
    // Removes the temporary file and the placeholder. An output written directly is left
    // alone, except that an empty file created for it is removed.
    void Discard();

  private:
    QString m_path;
    QString m_writeName;
    bool m_temporary = false;
    bool m_placeholder = false;    // an empty file made at m_path to hold the name
    bool m_existedBefore = false;  // something was at m_path before Prepare
    unsigned long long m_placeholderDev = 0, m_placeholderIno = 0;
    bool m_done = false;
};

// Whether `output` names the same file as `input`: the same device and inode when both
// exist (also through links and other spellings), else the same normalised absolute path.
// Names with a protocol ("pipe:", "http://", "-") are never the same as anything.
bool SameFile(const QString& input, const QString& output);

// Whether a name is a plain local path (no protocol, not "-").
bool IsLocalPath(const QString& name);
