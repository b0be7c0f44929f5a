/*
 * libbliptone: the PC speaker and the virtual PC of Bliptone as a C library.
 *
 * Two parts:
 *   - the speaker alone (bliptone_speaker), for other emulators: the speaker
 *     line's changes at times of any clock, or the PC's own writes to the
 *     8254 timer (ports 0x40 to 0x43) and to port 0x61, in; band-limited
 *     16-bit mono PCM out, as the line or as a small speaker cone sounds;
 *   - a whole run (bliptone_run) of one of the three players, BLIPNEAR,
 *     BLIPFAR or BLIPIRQ, on a virtual PC of its own: its arguments, its
 *     sample file (a path or bytes in memory), its answers to the dialogue
 *     and the machine settings in; its standard output and error, its sound,
 *     its port accesses and its exit status out, through callbacks.
 *
 * Threads: every handle is independent of every other. A handle is used from
 * one thread at a time; different handles may be used from different threads
 * at the same time. The one exception is bliptone_run_stop, which any thread
 * (or a signal handler) may call while another uses the run. A run executes on a thread of its own, which the library
 * starts in bliptone_run_start; the run's callbacks are called on that
 * thread, one at a time, in the order of the run.
 *
 * A build without threads (WebAssembly without its threads, as the
 * browser page builds it) runs a run on the thread that calls
 * bliptone_run_start instead: the callbacks are called there, and the call
 * returns at the run's end. The program's state is then the process's, so
 * a process runs one run: a second bliptone_run_start is
 * BLIPTONE_ERROR_ORDER (a page makes a new WebAssembly instance a run). An
 * input callback that waits for an answer suspends the whole call (the
 * page's build does it with emscripten's Asyncify).
 *
 * Errors: functions that can fail return a bliptone_status, BLIPTONE_OK (0)
 * or a negative code; bliptone_status_text() names a code, and
 * bliptone_speaker_error() and bliptone_run_error() give the message of a
 * handle's last failure. The library prints nothing and never ends the
 * process.
 */
#ifndef BLIPTONE_H
#define BLIPTONE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define BLIPTONE_API __attribute__((visibility("default")))
#else
#define BLIPTONE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; bliptone_version() gives the library's. */
#define BLIPTONE_VERSION_MAJOR 0
#define BLIPTONE_VERSION_MINOR 1
#define BLIPTONE_VERSION_PATCH 0

/* The machine's time unit, which stamps port events and the run's end:
 * 1/1000 of a clock of the 8254 timer, whose input clock is 1193182 Hz. */
#define BLIPTONE_UNITS_PER_CLOCK 1000u
#define BLIPTONE_UNITS_PER_SECOND 1193182000u

/* The library's version, "MAJOR.MINOR.PATCH". */
BLIPTONE_API const char* bliptone_version(void);

typedef enum bliptone_status {
    BLIPTONE_OK = 0,
    BLIPTONE_ERROR_ARGUMENT = -1, /* a null handle or pointer, a value out of its range */
    BLIPTONE_ERROR_MEMORY = -2,   /* memory is short */
    BLIPTONE_ERROR_SETTING = -3,  /* a machine setting unknown, or with a value it cannot take */
    BLIPTONE_ERROR_ORDER = -4,    /* a call out of order: a time before the last one, a
                                     change to a run that has started, a second start */
    BLIPTONE_ERROR_SYSTEM = -5,   /* the operating system refused (a thread, a file) */
    BLIPTONE_ERROR_STOPPED = -6   /* the run was stopped (bliptone_run_stop) before its end */
} bliptone_status;

/* A static text that names status; never null. */
BLIPTONE_API const char* bliptone_status_text(int status);

/* ---- The speaker alone ------------------------------------------------- */

typedef struct bliptone_speaker bliptone_speaker;

typedef enum bliptone_speaker_model {
    BLIPTONE_SPEAKER_CONE = 0, /* a small speaker cone in a cabinet: what a listener heard */
    BLIPTONE_SPEAKER_LINE = 1  /* the electrical speaker line, band-limited, DC removed */
} bliptone_speaker_model;

/* A speaker that renders output_rate_hz samples a second (8000 to 192000)
 * in model's sound, given times as counts of a clock of clock_hz (1 to
 * 2^62: an emulator's processor cycles, say). The line is low at time 0.
 * On success *speaker is the new speaker; on failure it is null. */
BLIPTONE_API bliptone_status bliptone_speaker_create(uint32_t output_rate_hz, bliptone_speaker_model model,
                                                     uint64_t clock_hz, bliptone_speaker** speaker);
/* Frees the speaker and every sample not yet read. Null is ignored. */
BLIPTONE_API void bliptone_speaker_destroy(bliptone_speaker* speaker);

/* Feeding, one way or the other for the life of a speaker (mixing them is
 * BLIPTONE_ERROR_ORDER). Times never go backwards (BLIPTONE_ERROR_ORDER). */

/* The speaker line is high (nonzero) or low from time on. */
BLIPTONE_API bliptone_status bliptone_speaker_line(bliptone_speaker* speaker, uint64_t time, int high);
/* The PC wrote value to port at time: 0x40 to 0x43 reach the 8254, 0x61 the
 * system control port (bit 0 gates timer channel 2, bit 1 lets its output
 * through to the speaker); any other port is BLIPTONE_ERROR_ARGUMENT. The
 * 8254 starts as the PC BIOS leaves it: channel 2 in mode 3 with divisor
 * 0x0533, its gate low and the speaker off. */
BLIPTONE_API bliptone_status bliptone_speaker_port_write(bliptone_speaker* speaker, uint64_t time, uint16_t port,
                                                         uint8_t value);
/* The PC read port at time: *value is what the 8254 or port 0x61 gives (a
 * read of the 8254 changes its state, as on the PC). */
BLIPTONE_API bliptone_status bliptone_speaker_port_read(bliptone_speaker* speaker, uint64_t time, uint16_t port,
                                                        uint8_t* value);
/* Nothing changes before time: the samples that no later change can reach
 * become ready to read. Optional; samples also become ready as changes
 * come. */
BLIPTONE_API bliptone_status bliptone_speaker_advance(bliptone_speaker* speaker, uint64_t time);
/* The sound ends at time: every sample up to it becomes ready. The speaker
 * then takes nothing more but reads. */
BLIPTONE_API bliptone_status bliptone_speaker_end(bliptone_speaker* speaker, uint64_t time);

/* The samples ready to read. */
BLIPTONE_API size_t bliptone_speaker_samples_ready(const bliptone_speaker* speaker);
/* Moves up to count ready samples into samples, oldest first; gives how many. */
BLIPTONE_API size_t bliptone_speaker_read(bliptone_speaker* speaker, int16_t* samples, size_t count);

/* The message of the speaker's last failure, or "" when none has failed.
 * Valid until the next call with the speaker. */
BLIPTONE_API const char* bliptone_speaker_error(const bliptone_speaker* speaker);

/* ---- A whole run --------------------------------------------------------- */

typedef struct bliptone_run bliptone_run;

typedef enum bliptone_program {
    BLIPTONE_BLIPNEAR = 0, /* delay loop, the file in the data segment */
    BLIPTONE_BLIPFAR = 1,  /* delay loop, the file in far memory */
    BLIPTONE_BLIPIRQ = 2   /* timer interrupt at a rate in hertz */
} bliptone_program;

/* A run of program, not started. On failure *run is null. */
BLIPTONE_API bliptone_status bliptone_run_create(bliptone_program program, bliptone_run** run);
/* Waits for the run's end if it has started (see bliptone_run_wait), then
 * frees it. Null is ignored. */
BLIPTONE_API void bliptone_run_destroy(bliptone_run* run);

/* Before the start ------------------------------------------------------- */

/* The command line after the program's name: count texts, copied (none: the
 * program asks its dialogue). */
BLIPTONE_API bliptone_status bliptone_run_arguments(bliptone_run* run, int count, const char* const* arguments);
/* A machine setting, by the name and with the rules of the players'
 * BLIPTONE_* environment variables: BLIPTONE_CPU, BLIPTONE_MEMORY,
 * BLIPTONE_RATE, BLIPTONE_SPEAKER, BLIPTONE_READ_LIMIT,
 * BLIPTONE_READ_FAIL_AFTER; BLIPTONE_OUTPUT takes only "none" (no sound is
 * rendered), since the sound goes to the PCM callback, and BLIPTONE_TRACE
 * is refused, since the port events go to theirs. A null value takes the
 * setting back. BLIPTONE_ERROR_SETTING, with the message of a player, for a
 * name or value it cannot take; the setting is then left as it was. */
BLIPTONE_API bliptone_status bliptone_run_setting(bliptone_run* run, const char* name, const char* value);
/* A file of length bytes (copied) that the program's DOS opens by name,
 * before any file of the host: the sample file, given in memory. */
BLIPTONE_API bliptone_status bliptone_run_file(bliptone_run* run, const char* name, const void* bytes, size_t length);

/* Callbacks; each may be null (nothing is told). user is passed back. They
 * are called on the run's own thread (see Threads above). */

typedef enum bliptone_stream { BLIPTONE_STANDARD_OUTPUT = 1, BLIPTONE_STANDARD_ERROR = 2 } bliptone_stream;
/* Text the program writes, as it writes it (not NUL-terminated). */
typedef void (*bliptone_text_callback)(void* user, bliptone_stream stream, const char* text, size_t length);
BLIPTONE_API bliptone_status bliptone_run_on_text(bliptone_run* run, bliptone_text_callback callback, void* user);

/* The sound as it is rendered: count 16-bit mono samples at the rate of
 * BLIPTONE_RATE (48000 unless set), every sample once, in order. */
typedef void (*bliptone_pcm_callback)(void* user, const int16_t* samples, size_t count);
BLIPTONE_API bliptone_status bliptone_run_on_pcm(bliptone_run* run, bliptone_pcm_callback callback, void* user);

typedef enum bliptone_event_kind {
    BLIPTONE_PORT_WRITE = 0, /* port, value */
    BLIPTONE_PORT_READ = 1,  /* port, value */
    BLIPTONE_INTERRUPT = 2,  /* port: the interrupt request line taken */
    BLIPTONE_VECTOR = 3      /* port: the vector's number; segment:offset, the routine */
} bliptone_event_kind;
/* One port access or interrupt, in the order they happen; the same as a line
 * of the players' port trace (BLIPTONE_TRACE). */
typedef struct bliptone_port_event {
    uint64_t time; /* machine time units since power-on (BLIPTONE_UNITS_PER_SECOND) */
    bliptone_event_kind kind;
    uint16_t port;
    uint8_t value;
    uint16_t segment;
    uint16_t offset;
} bliptone_port_event;
typedef void (*bliptone_event_callback)(void* user, const bliptone_port_event* event);
BLIPTONE_API bliptone_status bliptone_run_on_event(bliptone_run* run, bliptone_event_callback callback, void* user);

typedef enum bliptone_question {
    BLIPTONE_ASK_LINE = 0,   /* a line: the file name */
    BLIPTONE_ASK_NUMBER = 1, /* a decimal number */
    BLIPTONE_ASK_KEY = 2     /* one key: the first character of a line of its own */
} bliptone_question;
/* The program waits for an answer and none is left: the callback may give
 * one with bliptone_run_answer (on this thread, before it returns), and may
 * take its time to. When it gives none, standard input has ended. */
typedef void (*bliptone_input_callback)(void* user, bliptone_run* run, bliptone_question question);
BLIPTONE_API bliptone_status bliptone_run_on_input(bliptone_run* run, bliptone_input_callback callback, void* user);

/* A screen: the program clears it (BLIPTONE_SCREEN_CLEAR, text empty) or
 * shows the key it has just read (BLIPTONE_SCREEN_KEY, text the keystroke as
 * a terminal's own echo shows it: "^C" for a control character), as the
 * player does at a terminal. Without this callback the console is not a
 * terminal, as for a player whose output is piped: nothing is cleared or
 * shown. Lines and numbers read are not shown: the caller has them. */
typedef enum bliptone_screen_action { BLIPTONE_SCREEN_CLEAR = 0, BLIPTONE_SCREEN_KEY = 1 } bliptone_screen_action;
typedef void (*bliptone_screen_callback)(void* user, bliptone_screen_action action, const char* text, size_t length);
BLIPTONE_API bliptone_status bliptone_run_on_screen(bliptone_run* run, bliptone_screen_callback callback, void* user);

/* Standard input: length bytes more of the answers, as typed, lines ended by
 * "\n". Before the start, or from the input callback. */
BLIPTONE_API bliptone_status bliptone_run_answer(bliptone_run* run, const char* text, size_t length);

/* The run ------------------------------------------------------------------ */

/* Powers on the run's machine and starts the program on a thread of the
 * run's own; returns at once (on a build without threads, at the run's end;
 * see Threads above). A run starts once (BLIPTONE_ERROR_ORDER). */
BLIPTONE_API bliptone_status bliptone_run_start(bliptone_run* run);
/* Waits for the end of a started run: *exit_status (if not null) is the
 * program's exit status, 0 to 255. The program's end, by its exit or its
 * "ERROR:" message, ends only its own run. Every callback has returned for
 * the last time when this returns. BLIPTONE_ERROR_STOPPED when
 * bliptone_run_stop ended the run before the program did. */
BLIPTONE_API bliptone_status bliptone_run_wait(bliptone_run* run, int* exit_status);
/* Asks the run to end: it ends at the next point where the program charges
 * time on the machine (a port access, a wait), or at its first one if it has
 * not yet started, with no more callbacks; the sound is left unfinished.
 * Returns at once; bliptone_run_wait waits for the end. Safe from any thread
 * and from a signal handler, at any time before bliptone_run_destroy. Once
 * the program has ended by itself, a stop changes nothing. */
BLIPTONE_API bliptone_status bliptone_run_stop(bliptone_run* run);

/* The machine's time at the run's end, in machine time units; 0 before it.
 * The sound holds round(end * rate / BLIPTONE_UNITS_PER_SECOND) samples. */
BLIPTONE_API uint64_t bliptone_run_end_time(const bliptone_run* run);

/* The message of the run's last failure, or "" when none has failed. Valid
 * until the next call with the run. */
BLIPTONE_API const char* bliptone_run_error(const bliptone_run* run);

#ifdef __cplusplus
}
#endif

#endif /* BLIPTONE_H */
