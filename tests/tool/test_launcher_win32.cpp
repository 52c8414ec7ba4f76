// A Windows helper for the end-to-end tests under wine, which can do what a
// POSIX parent can't: name files and start programs with any UTF-16 text
// (wine turns a POSIX argv into UTF-16 and would replace a lone surrogate),
// and hold a file open with chosen share modes. In its words \uXXXX stands for
// that UTF-16 code unit. It ends with status 2 on a failure of its own.
//   test_launcher run PROGRAM WORD...   starts PROGRAM with these words and
//                                       ends with its exit status
//   test_launcher write PATH TEXT       makes PATH hold TEXT (ASCII)
//   test_launcher read PATH             prints PATH's bytes
//   test_launcher hold PATH             opens PATH for writing, shared for
//                                       reading and writing only, prints
//                                       "held", and keeps it open until its
//                                       standard input ends
//   test_launcher lock PATH             as hold, sharing everything, and
//                                       holds the byte that runs of the tool
//                                       lock, as a run does while it writes
//   test_launcher lock-delete PATH      as lock, and marks PATH for deletion
//                                       before it lets go, as a run does that
//                                       removes its output; status 3 if the
//                                       system then doesn't report the
//                                       deletion as pending (wine 8 doesn't)
//   test_launcher manifest PROGRAM      prints PROGRAM's application manifest
//                                       (resource 1 of type RT_MANIFEST)
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

// The word with each \uXXXX replaced by its code unit.
std::wstring unescaped(const wchar_t* word) {
  std::wstring text;
  for (const wchar_t* at = word; *at; ++at) {
    if (at[0] == L'\\' && at[1] == L'u' && std::wcslen(at) >= 6) {
      text += static_cast<wchar_t>(std::wcstoul(std::wstring(at + 2, 4).c_str(), nullptr, 16));
      at += 5;
    } else {
      text += *at;
    }
  }
  return text;
}

// One word as CommandLineToArgvW reads it back: quoted, with the backslashes
// before a quote doubled.
std::wstring quoted(const std::wstring& word) {
  std::wstring text = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

bool put(HANDLE handle, const void* data, DWORD size) {
  DWORD written = 0;
  return WriteFile(handle, data, size, &written, nullptr) && written == size;
}

int run(int count, wchar_t** words) {
  std::wstring line;
  for (int i = 0; i < count; ++i) line += (i ? L" " : L"") + quoted(unescaped(words[i]));
  // The program writes to this one's standard handles, whatever console it gets.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* streams[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    *streams[i] = GetStdHandle(ids[i]);
    SetHandleInformation(*streams[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}

int write(const wchar_t* path, const wchar_t* text) {
  const HANDLE file = CreateFileW(unescaped(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  std::string bytes;
  for (const wchar_t* at = text; *at; ++at) bytes += static_cast<char>(*at);
  const bool written = put(file, bytes.data(), static_cast<DWORD>(bytes.size()));
  return CloseHandle(file) && written ? 0 : 2;
}

int read(const wchar_t* path) {
  const HANDLE file = CreateFileW(unescaped(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    if (!put(GetStdHandle(STD_OUTPUT_HANDLE), chunk, got)) return 2;
  }
  return CloseHandle(file) ? 0 : 2;
}

int hold(const wchar_t* path) {
  const HANDLE file =
      CreateFileW(unescaped(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !put(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5)) return 2;
  char rest[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), rest, sizeof rest, &got, nullptr) && got > 0) {
  }
  return CloseHandle(file) ? 0 : 2;
}

// The byte that kobalux locks in its output, far past any real end of file.
constexpr DWORD kRunLockOffset = 0xFFFFFFFE;

int lock(const wchar_t* path, bool then_delete) {
  const HANDLE file = CreateFileW(unescaped(path).c_str(), GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED at = {};
  at.Offset = kRunLockOffset;
  at.OffsetHigh = kRunLockOffset;
  if (file == INVALID_HANDLE_VALUE || !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) ||
      !put(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5)) {
    return 2;
  }
  char rest[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), rest, sizeof rest, &got, nullptr) && got > 0) {
  }
  if (!then_delete) return CloseHandle(file) ? 0 : 2;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  FILE_STANDARD_INFO state = {};
  if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &state, sizeof state)) {
    return 2;
  }
  return !CloseHandle(file) ? 2 : state.DeletePending ? 0 : 3;
}

int manifest(const wchar_t* program) {
  const HMODULE module = LoadLibraryExW(unescaped(program).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  // Type 24 is RT_MANIFEST, whose macro is the ANSI spelling here.
  const HRSRC found =
      module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
  const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* text = loaded ? LockResource(loaded) : nullptr;
  return text && put(GetStdHandle(STD_OUTPUT_HANDLE), text, SizeofResource(module, found)) ? 0 : 2;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words || count < 3) return 2;
  const std::wstring command = words[1];
  if (command == L"run") return run(count - 2, words + 2);
  if (command == L"write" && count == 4) return write(words[2], words[3]);
  if (command == L"read" && count == 3) return read(words[2]);
  if (command == L"hold" && count == 3) return hold(words[2]);
  if (command == L"lock" && count == 3) return lock(words[2], false);
  if (command == L"lock-delete" && count == 3) return lock(words[2], true);
  if (command == L"manifest" && count == 3) return manifest(words[2]);
  return 2;
}
