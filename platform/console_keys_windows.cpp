// The console keys on Windows: the C runtime's _kbhit and _getch, with a
// console control handler that makes Ctrl-C a key, and the wait for events
// and the console together.
#include "platform/console_keys.h"
#include "platform/key_wait.h"

#include <algorithm>
#include <atomic>
#include <conio.h>
#include <windows.h>

namespace {

enum class KeyboardState { Unknown, NotConsole, Console };
KeyboardState State = KeyboardState::Unknown;

// Set by the control handler, which the system runs on a thread of its own.
std::atomic<bool> InterruptPending = false;
std::atomic<bool> InterruptSeen = false;
// Signalled with InterruptPending: Ctrl-C puts nothing into the console's
// input, so a wait for a key waits for this too.
HANDLE InterruptEvent = nullptr;
HANDLE ConsoleInput = nullptr;

// The first Ctrl-C is a key; a second one, when the first has not stopped
// the program, goes on to the system's handler, which ends it. Every other
// event (Ctrl-Break, the console closing) takes its usual course.
BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT || InterruptSeen.exchange(true)) {
        return FALSE;
    }
    InterruptPending = true;
    if (InterruptEvent != nullptr) {
        SetEvent(InterruptEvent);
    }
    return TRUE;
}

// The console's input is signalled while it holds any record: a key's
// release, the mouse or a change of focus too. Those are read away, so that
// the wait sleeps again; the CRT's keyboard calls would skip them anyway.
void dropRecordsThatAreNoKey() {
    INPUT_RECORD records[32];
    DWORD seen = 0;
    // Looked at before _kbhit: when it finds no key, none of these is one.
    if (PeekConsoleInputA(ConsoleInput, records, 32, &seen) == 0 || seen == 0 || _kbhit() != 0) {
        return;
    }
    DWORD read = 0;
    ReadConsoleInputA(ConsoleInput, records, seen, &read);
}

void setUpKeys() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0) {
        State = KeyboardState::NotConsole;
        return;
    }
    State = KeyboardState::Console;
    ConsoleInput = input;
    InterruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    // Wine's console takes what is typed in a Unix terminal only once the
    // program has looked at its standard input; until then _kbhit, which
    // asks the runtime's own console handle, sees no key. On Windows this
    // look changes nothing.
    INPUT_RECORD record{};
    DWORD seen = 0;
    PeekConsoleInputA(input, &record, 1, &seen);
}

} // namespace

// Control events arrive on a thread of their own, never on the audio
// device's, so there is nothing to hold.
void holdConsoleSignals() {}
void releaseConsoleSignals() {}

bool keyWaiting() {
    if (State == KeyboardState::Unknown) {
        setUpKeys();
    }
    if (InterruptPending) {
        return true;
    }
    return State == KeyboardState::Console && _kbhit() != 0;
}

bool keysAttached() {
    return State == KeyboardState::Console;
}

int readKey() {
    if (InterruptPending.exchange(false)) {
        if (InterruptEvent != nullptr) {
            ResetEvent(InterruptEvent);
        }
        return CtrlCKey;
    }
    if (State != KeyboardState::Console) {
        return -1;
    }
    return _getch();
}

DWORD waitForEventsOrKey(DWORD count, const HANDLE* events, DWORD milliseconds) {
    if (State != KeyboardState::Console || InterruptEvent == nullptr ||
        count + 2 > MAXIMUM_WAIT_OBJECTS) {
        return WaitForMultipleObjects(count, events, FALSE, milliseconds);
    }
    dropRecordsThatAreNoKey();
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    std::copy(events, events + count, handles);
    handles[count] = ConsoleInput;
    handles[count + 1] = InterruptEvent;
    const DWORD result = WaitForMultipleObjects(count + 2, handles, FALSE, milliseconds);
    return result == WAIT_OBJECT_0 + count + 1 ? WAIT_OBJECT_0 + count : result;
}
