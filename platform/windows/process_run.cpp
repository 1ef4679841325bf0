/*
 * Runs one program to its end without a window, feeding its standard input and collecting its
 * output and error through three pipes. The pipes are served by threads of their own, because a
 * child that fills one pipe while this side is busy with another would block. The child is created
 * suspended, put into a job and resumed; the caller waits for it, ends it on a time-out, joins the
 * pipe threads and only then takes the bytes they gathered.
 */
#include "platform/platform.h"
#include "platform/windows/win32_util.h"

#include <QDir>
#include <QMap>

#include <windows.h>

#include <atomic>
#include <utility>
#include <cwchar>
#include <string>
#include <vector>

namespace platform {
namespace {

using win32::command_line;
using win32::environment_block;
using win32::system_message;





// Shared by the caller and one pipe thread. `data` has no lock: the caller touches it only before
// CreateThread or after finish_thread, and the job must outlive the thread.
struct PipeJob {
    HANDLE pipe = nullptr;
    QByteArray data;
    std::atomic<bool> stop{false};
};

// Ends when the write ends are all closed, when a read fails or is cancelled, or when `stop` is
// set. What was read until then stays in `data`.
DWORD WINAPI read_pipe(LPVOID param) {
    auto* job = static_cast<PipeJob*>(param);
    char buf[4096];
    DWORD n = 0;
    while (!job->stop.load() && ReadFile(job->pipe, buf, sizeof(buf), &n, nullptr) && n > 0)
        job->data.append(buf, static_cast<qsizetype>(n));
    return 0;
}

// Sends `data` in pieces of at most 65536 bytes: 150000 bytes go as 65536, 65536 and 18928. A
// failed write, as when the child has closed its input, ends the loop without a report.
DWORD WINAPI write_pipe(LPVOID param) {
    auto* job = static_cast<PipeJob*>(param);
    const char* p = job->data.constData();
    qsizetype left = job->data.size();
    while (left > 0 && !job->stop.load()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(left > 65536 ? 65536 : left);
        if (!WriteFile(job->pipe, p, chunk, &n, nullptr))
            break;
        p += n;
        left -= n;
    }
    // Closing our end is what gives the child its end of input.
    CloseHandle(job->pipe);
    job->pipe = nullptr;
    return 0;
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = nullptr;
    }
};

// One pipe whose `child` end is inheritable and whose `parent` end is not.
bool make_pipe(Handle& parent, Handle& child, bool child_reads) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof(sa);
    sa.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0))
        return false;
    parent.h = child_reads ? write_end : read_end;
    child.h = child_reads ? read_end : write_end;
    // Both ends were created inheritable. A copy of the parent's end in the child would keep the
    // pipe open after we close ours.
    return SetHandleInformation(parent.h, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Waits for a pipe thread; one blocked because a grandchild still holds the pipe is woken by
// cancelling its pending call, once the bounded wait is over.
void finish_thread(HANDLE thread, PipeJob& job, DWORD grace_ms) {
    if (WaitForSingleObject(thread, grace_ms) == WAIT_TIMEOUT) {
        // Set before the first cancel, so the thread does not go round its loop again. The cancel
        // is repeated because it does nothing while the thread is between two calls.
        job.stop.store(true);
        while (WaitForSingleObject(thread, 100) == WAIT_TIMEOUT)
            CancelSynchronousIo(thread);
    }
    CloseHandle(thread);
}

} // namespace

RunResult Layer::run_captured(const QString& program, const QStringList& args,
                              const QByteArray& stdin_data, int timeout_ms,
                              const EnvAdditions& env, const QString& working_dir) const {
    RunResult result;

    Handle in_parent, in_child, out_parent, out_child, err_parent, err_child;
    if (!make_pipe(in_parent, in_child, true) || !make_pipe(out_parent, out_child, false)
        || !make_pipe(err_parent, err_child, false)) {
        result.start_error = system_message(GetLastError());
        return result;
    }

    // Only the three pipe ends are inherited: a process started at the same time by another
    // thread must not receive them, or our reads would wait for that process to end.
    HANDLE inherited[3] = {in_child.h, out_child.h, err_child.h};
    SIZE_T list_size = 0;
    // This first call is expected to fail; it only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_buf(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
        result.start_error = system_message(GetLastError());
        return result;
    }
    // The list keeps a pointer to `inherited`, not a copy, so the array must stay in place until
    // the list is deleted.
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof(inherited), nullptr, nullptr)) {
        result.start_error = system_message(GetLastError());
        DeleteProcThreadAttributeList(attributes);
        return result;
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_child.h;
    si.StartupInfo.hStdOutput = out_child.h;
    si.StartupInfo.hStdError = err_child.h;
    si.lpAttributeList = attributes;

    std::wstring cmd = command_line(program, args);
    std::vector<wchar_t> cmd_buf(cmd.begin(), cmd.end());
    cmd_buf.push_back(L'\0');
    std::vector<wchar_t> env_buf = environment_block(env);
    const std::wstring cwd = QDir::toNativeSeparators(working_dir).toStdWString();

    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT
                        | CREATE_SUSPENDED;
    const BOOL created = CreateProcessW(nullptr, cmd_buf.data(), nullptr, nullptr, TRUE, flags, env_buf.data(),
                                        working_dir.isEmpty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    // Saved before the clean-up below, which could overwrite the thread's last error.
    const DWORD create_error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!created) {
        result.start_error = system_message(create_error);
        return result;
    }
    Handle process, main_thread;
    process.h = pi.hProcess;
    main_thread.h = pi.hThread;

    // A job holds the child and everything it starts, so a time-out ends them all.
    Handle job;
    // The child is still suspended, so it cannot have started anything outside the job. No
    // kill-on-close limit is set: after a normal exit, a process it left behind runs on.
    job.h = CreateJobObjectW(nullptr, nullptr);
    if (job.h && !AssignProcessToJobObject(job.h, process.h))
        job.reset();
    ResumeThread(main_thread.h);
    result.started = true;

    // While we hold the child's ends of the output pipes, our reads would not see the end of
    // output, even after the child has exited.
    in_child.reset();
    out_child.reset();
    err_child.reset();

    PipeJob in_job, out_job, err_job;
    in_job.pipe = in_parent.h;
    in_parent.h = nullptr; // the writer thread closes it
    in_job.data = stdin_data;
    out_job.pipe = out_parent.h;
    err_job.pipe = err_parent.h;
    HANDLE writer = CreateThread(nullptr, 0, write_pipe, &in_job, 0, nullptr);
    if (!writer)
        write_pipe(&in_job);
    HANDLE out_reader = CreateThread(nullptr, 0, read_pipe, &out_job, 0, nullptr);
    HANDLE err_reader = CreateThread(nullptr, 0, read_pipe, &err_job, 0, nullptr);

    // Zero or a negative timeout waits without limit. The limit covers the child only: each join
    // below may add about two seconds.
    const DWORD wait = WaitForSingleObject(process.h, timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : INFINITE);
    if (wait == WAIT_TIMEOUT) {
        result.timed_out = true;
        if (!job.h || !TerminateJobObject(job.h, 1))
            TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, INFINITE);
    }

    if (writer)
        finish_thread(writer, in_job, 2000);
    if (out_reader)
        finish_thread(out_reader, out_job, 2000);
    else
        read_pipe(&out_job);
    if (err_reader)
        finish_thread(err_reader, err_job, 2000);
    else
        read_pipe(&err_job);

    result.std_out = out_job.data;
    result.std_err = err_job.data;
    // After a time-out the code would only be the 1 passed to the termination. Otherwise 3 gives
    // exit_code 3, while 0xC0000005 gives crashed and -1.
    if (!result.timed_out) {
        DWORD code = 0;
        if (GetExitCodeProcess(process.h, &code)) {
            // Status values from 0xC0000000 up are unhandled exceptions, not exit calls.
            result.crashed = code >= 0xC0000000u;
            result.exit_code = result.crashed ? -1 : static_cast<int>(code);
        } else {
            result.crashed = true;
        }
    }
    return result;
}

} // namespace platform
