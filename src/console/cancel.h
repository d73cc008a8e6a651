// The cancel, and the one statement of what a break signal does to a run.
// The console holds the signals (platform/terminal.h); only this unit turns
// one into a cancel and an exit code.
//
// Cancel keys: Alt+C (302) and the break key (256), read at a keyboard poll
// or a key wait (keyboard.h) with the Cancel setting on (the program never
// turns it off), cancel the run: the cancel report on standard error
// ("Cancelled at: " and the call levels), the exit procedures off, and the
// run unwinds to its shut-down. Alt+C is the user's choice: the exit code
// stays 0.
//
// Break signals: SIGINT, SIGTERM and SIGHUP (a service manager, a timeout,
// a closed terminal).
// - One is read as the break key and cancels as it does, but the run did not
//   choose to stop: the error level becomes 128 + the signal's number, as a
//   shell reports a process such a signal ended.
// - It is looked for at every keyboard poll (the ring full or not) and every
//   key wait, also once the input has ended, where it wins over the end;
//   right before a held row goes out (PendingRow: a signal waiting then takes
//   the row back, and is left to the next look); where a step of the run's
//   end asks (lookForBreak: the indicators after their clear-all); and last
//   once the run's work is done, at the shut-down (lateBreak: the report then
//   names no call level). So a signal that comes at any moment before that
//   last look stops the run with 128 + its number; a row written before it
//   came stays.
// - After the last look the console holds none: a break signal ends the
//   process by its own default action (the terminal put back first), with
//   no report; a shell shows the same 128 + n.
// - A terminal that hangs up (closed) is a SIGHUP, whether the signal itself
//   comes or not.
// - A signal the process was started with ignored (nohup ignores SIGHUP; a
//   script starts its background jobs with SIGINT ignored) stays ignored to
//   the process's end: never caught, it cancels nothing, and the run ends as
//   one without it. With SIGHUP so ignored, a terminal that hangs up still
//   ends the run with 129, but only once the run waits for a key, which can
//   no longer come; until then the run goes on.
#pragma once

namespace qb {

class Runtime;

// Whether a break signal waits to be read and would cancel (the Cancel
// setting on). Takes nothing: the signal stays for the next look.
bool breakWaiting(Runtime& rt);

// A break signal waiting to be read cancels now (throws Unwind); the keys
// are left where they are. A flag's look on the console: cheap.
void lookForBreak(Runtime& rt);

// The cancel report on standard error ("Cancelled at: " and the call levels;
// a CR LF after "Cancelled at: " when there is none, as at the shut-down),
// the run marked cancelled, the exit procedures off; `signal` the signal
// behind the cancel (0 for Alt+C or a break key typed).
void reportCancel(Runtime& rt, int signal);

// Cancels the run on `cancelKey` (Alt+C, or the break key, made by a signal
// or typed): the report, then unwinds (throws Unwind).
[[noreturn]] void cancelRun(Runtime& rt, int cancelKey);

// The run's last look, once its work is done: a break signal that came
// since the run's last poll and was not read yet (a run not cancelled by
// then) gives the cancel report with no call level left. From then on the
// console holds no break signal.
void lateBreak(Runtime& rt);

}  // namespace qb
