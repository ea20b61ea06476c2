#pragma once

// Re-runs a test program inside fresh Linux namespaces made by `unshare`.
namespace PrivateNamespace {

// Replaces this process with itself under `unshare <flags> -- sh -c <script>`,
// trying each set of flags in turn (e.g. "-n", then "-rn" where only user
// namespaces are allowed); the script ends by exec-ing "$0" "$@", this program
// and its arguments. `marker` is set in the environment first, so the program
// never loops: it returns at once when the marker is set already, and returns
// when no namespace can be made (or exec fails), running on outside.
void reexec(const char* marker, const char* const* flagSets, int flagSetCount, const char* script, int argc,
            char** argv);

} // namespace PrivateNamespace
