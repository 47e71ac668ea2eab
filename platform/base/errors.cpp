/*
 * Keeps the last error of each thread and translates between error vocabularies: errno to Win32
 * codes, codes to English text, the last error to an HRESULT. A failing call stores its code in
 * the thread's slot, and the caller must read it on the same thread before another call overwrites
 * it. FormatMessageW searches two constant tables through FindText and hands the widened text out
 * in the caller's buffer or in a LocalAlloc block, which the caller returns through LocalFree.
 * AtlThrow is the other way out, carrying an HRESULT as an exception.
 */
#include "platform/base/base.h"
#include "platform/base/strings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// One slot per thread, so a failure on one thread cannot overwrite the code another is about to
// read. The functions below do not reset it on success, so the value means something only after a
// call has reported failure.
thread_local DWORD t_lastError = 0;

// One row of the tables below. They are searched from the top, so rows need no order, but of two
// rows with the same code only the first would be found.
struct ErrorText {
  DWORD code;
  const char* text;
};

// English system texts of the codes the layer and the library produce.
constexpr ErrorText kWin32Texts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {121, "The semaphore timeout period has expired."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {145, "The directory is not empty."},
    {127, "The specified procedure could not be found."},
    {160, "One or more arguments are not correct."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {233, "No process is on the other end of the pipe."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {535, "There is a process on other end of the pipe."},
    {536, "Waiting for a process to open the other end of the pipe."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {997, "Overlapped I/O operation is in progress."},
    {998, "Invalid access to memory location."},
    {1004, "Invalid flags."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1015, "The registry is corrupted."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1114, "A dynamic link library (DLL) initialization routine failed."},
    {1337, "The security ID structure is invalid."},
    {1338, "The security descriptor structure is invalid."},
    {1400, "Invalid window handle."},
    {1407, "Cannot find window class."},
    {1410, "Class already exists."},
    {1418, "Thread does not have a clipboard open."},
    {1460, "This operation returned because the timeout period expired."},
    {1630, "The data is of an unsupported type."},
    {12002, "The operation timed out"},
    {12004, "An internal error occurred in the HTTP services"},
    {12005, "The URL is invalid."},
    {12006, "The URL does not use a recognized protocol"},
    {12007, "The server name or address could not be resolved"},
    {12009, "An invalid option value was specified"},
    {12017, "The operation has been canceled"},
    {12018, "The type of handle supplied is incorrect for this operation"},
    {12019, "The handle is in the wrong state for the requested operation"},
    {12029, "A connection with the server could not be established"},
    {12030, "The connection with the server was terminated abnormally"},
    {12152, "The server returned an invalid or unrecognized response"},
    {12153, "The supplied header is invalid"},
    {12156, "The redirection failed"},
    {12175, "A security error occurred"},
    {12184, "The response exceeded an internal size limit"},
};

// Codes here are compared whole. HRESULTs of the form 0x8007xxxx need no row, since FindText
// reduces them to their Win32 code.
constexpr ErrorText kHresultTexts[] = {
    {0x80004001u, "Not implemented"},
    {0x80004002u, "No such interface supported"},
    {0x80004003u, "Invalid pointer"},
    {0x80004004u, "Operation aborted"},
    {0x80004005u, "Unspecified error"},
    {0x8000FFFFu, "Catastrophic failure"},
    {0x80040110u, "Class does not support aggregation (or class object is remote)"},
    {0x80040111u, "ClassFactory cannot supply requested class"},
    {0x80040150u, "Could not read key from registry"},
    {0x80040151u, "Could not write key to registry"},
    {0x80040154u, "Class not registered"},
    {0x80040200u, "Error in the DLL"},
    {0x80040201u, "Error in the DLL"},
    {0x8002801Cu, "Error accessing the OLE registry."},
    {0x8002801Du, "Library not registered."},
    {0x8002000Bu, "Invalid index."},
    {0x80020005u, "Type mismatch."},
    {0x800401F0u, "CoInitialize has not been called."},
};

// Returns a string literal that must not be freed, or null when neither table has the code.
const char* FindText(DWORD code) {
  for (const auto& e : kHresultTexts) {
    if (e.code == code) return e.text;
  }
  DWORD win32 = code;
  // Only an HRESULT that wraps a Win32 error is reduced to its low word: 0x80070005 becomes 5,
  // "Access is denied.", while 0x80040005 keeps its full value and finds nothing.
  if ((code & 0xFFFF0000u) == 0x80070000u) win32 = code & 0xFFFFu;
  for (const auto& e : kWin32Texts) {
    if (e.code == win32) return e.text;
  }
  return nullptr;
}

}  // namespace

extern "C" DWORD GetLastError(void) { return t_lastError; }
extern "C" void SetLastError(DWORD code) { t_lastError = code; }

// `source`, `languageId` and `arguments` are ignored, so the text comes out as it stands in the
// table, without inserts. On each failure the last error is set and 0 is returned.
DWORD FormatMessageW(DWORD flags, LPCVOID /*source*/, DWORD messageId, DWORD /*languageId*/, LPWSTR buffer,
                     DWORD size, void* /*arguments*/) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = FindText(messageId);
  if (text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // System texts end with a line break, as the platform's do.
  std::u16string wide = zyn::Utf8ToUtf16(text);
  wide += u"\r\n";
  // Counts the line break but not the terminator: "Access is denied." has 17 characters, so 19 is
  // returned and a caller's buffer must hold at least 20.
  const DWORD needed = static_cast<DWORD>(wide.size());
  // With this flag `buffer` is really the address of the caller's pointer, which receives the new
  // block; `size` plays no part.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // LPTR zero-fills the block, and that supplies the terminator, because the copy below moves
    // only `needed` characters.
    auto* out = static_cast<LPWSTR>(LocalAlloc(LPTR, (needed + 1) * sizeof(WCHAR)));
    if (out == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(out, wide.data(), needed * sizeof(WCHAR));
    *reinterpret_cast<LPWSTR*>(buffer) = out;
    return needed;
  }
  // A short buffer is refused before anything is written, so the caller never gets a cut text.
  if (size < needed + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, wide.data(), needed * sizeof(WCHAR));
  buffer[needed] = 0;
  return needed;
}

// A request for 0 bytes is raised to 1, because malloc(0) may return null and null must mean
// failure here. Of the flags only LMEM_ZEROINIT has an effect.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (p == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

// Pairs with LocalAlloc, which takes its blocks from malloc or calloc; memory from new must not
// come here. A null `mem` is harmless, and the null result signals success.
HLOCAL LocalFree(HLOCAL mem) {
  std::free(mem);
  return nullptr;
}

// Does not return, so callers need no return statement after it. A handler gets the code back
// through the exception's conversion to HRESULT.
[[noreturn]] void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

namespace zyn {

// Several errno values share one result, for example EACCES, EPERM, EROFS and EISDIR, so the
// mapping cannot be reversed.
DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    // A call that failed without setting errno must still be reported as a failure, not as
    // success.
    case 0: return ERROR_GEN_FAILURE;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EPIPE: return ERROR_NO_DATA;
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    // A refused connection is reported like a pipe whose instances are all in use, so callers that
    // wait on a busy pipe treat both alike.
    case ECONNREFUSED: return ERROR_PIPE_BUSY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EBUSY: return ERROR_BUSY;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ELOOP: return ERROR_CANTOPEN;
    case EIO: return ERROR_GEN_FAILURE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    default: return ERROR_GEN_FAILURE;
  }
}

// Must run straight after the failing call, since any library call in between may change errno.
// The result is the Win32 code that was stored.
DWORD SetLastErrorFromErrno() {
  DWORD code = Win32ErrorFromErrno(errno);
  SetLastError(code);
  return code;
}

void SetLastErrorNonZero(DWORD code) { SetLastError(code == 0 ? ERROR_GEN_FAILURE : code); }

// HRESULT_FROM_WIN32(0) is S_OK, so without the special case a failure with no recorded code would
// look like success. A last error of 5 gives 0x80070005, which FindText turns back into 5.
HRESULT HResultFromLastError() {
  DWORD code = GetLastError();
  return code == 0 ? E_FAIL : HRESULT_FROM_WIN32(code);
}

}  // namespace zyn
