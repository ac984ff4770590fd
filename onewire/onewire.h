// The 1-Wire link: a bus master over a serial port whose TX and RX are tied to the bus.
// Resets go out as 0xF0 at 9600 baud, time slots as single characters at 115200 baud, and the bus is
// read back from the echoes. Every operation returns 1/0 (or a value) and leaves a status code in a
// per-thread register read with OneWireLastError(); nothing throws and nothing is logged.
// The link touches the operating system only through platform/serial.h and platform/clock.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Status codes, one Russian message each (OneWireErrorText).
enum OneWireStatus : std::int32_t {
    OW_OK = 0,
    OW_ERR_NO_PORT = 1,
    OW_ERR_NO_RESPONSE = 2,
    OW_ERR_EXCHANGE = 3,
    OW_ERR_SPEED = 4,
    OW_ERR_SEARCH = 5,
    OW_ERR_ARGUMENT = 6,
    OW_ERR_NO_DATA = 7,
};

// Bits of the options word.
inline constexpr std::uint32_t OW_OPT_YIELD = 1;         // echo waits sleep between polls
inline constexpr std::uint32_t OW_OPT_INVERT_LINES = 2;  // DTR/RTS active level is "cleared"
inline constexpr std::uint32_t OW_OPT_KEEP_LINES = 4;    // never touch DTR/RTS, no settle time at open

// Port identifiers: 0..999 are the caller's numbers; these three are special.
inline constexpr std::int32_t OW_DEFAULT_PORT = -10;  // the port held in the default-port slot
inline constexpr std::int32_t OW_ANY_PORT = -1;       // open: let the platform hand out a fresh identifier
inline constexpr std::int32_t OW_NO_PORT = -2;        // the value of an empty slot
inline constexpr std::int32_t OW_MAX_PORT_NUMBER = 999;

// Line speeds.
// This header is installed for other programs and includes standard headers only; the link checks these,
// the scratchpad's size and the command bytes against common/ when it is built.
inline constexpr std::uint32_t OW_DATA_SPEED = 115200;  // bit slots and idle
inline constexpr std::uint32_t OW_RESET_SPEED = 9600;   // the reset pulse only

// OneWireWriteBit flags.
inline constexpr std::uint32_t OW_WB_WAIT = 1;     // wait for the echo
inline constexpr std::uint32_t OW_WB_CONSUME = 2;  // then read and discard it

// OneWireReadBit flags.
inline constexpr std::uint32_t OW_RB_WAIT = 1;   // wait for the echo
inline constexpr std::uint32_t OW_RB_FLUSH = 2;  // flush the input queue first
inline constexpr std::uint32_t OW_RB_SEND = 4;   // send the read slot 0xFF

// A thermometer's scratchpad: eight bytes of data and their CRC-8.
inline constexpr std::int32_t OW_SCRATCHPAD_BYTES = 9;

// Command bytes.
inline constexpr std::uint8_t OW_CMD_SEARCH_ROM = 0xF0;
inline constexpr std::uint8_t OW_CMD_ALARM_SEARCH = 0xEC;
inline constexpr std::uint8_t OW_CMD_SKIP_ROM = 0xCC;
inline constexpr std::uint8_t OW_CMD_CONVERT_T = 0x44;
inline constexpr std::uint8_t OW_CMD_READ_SCRATCHPAD = 0xBE;
inline constexpr std::uint8_t OW_CMD_READ_ROM = 0x33;
inline constexpr std::uint8_t OW_CMD_MATCH_ROM = 0x55;
inline constexpr std::uint8_t OW_CMD_READ_POWER_SUPPLY = 0xB4;
inline constexpr std::uint8_t OW_CMD_WRITE_SCRATCHPAD = 0x4E;
inline constexpr std::uint8_t OW_CMD_COPY_SCRATCHPAD = 0x48;
inline constexpr std::uint8_t OW_CMD_RECALL_EEPROM = 0xB8;

// The process-wide options word (OW_OPT_* bits). Set it before opening any port; unguarded by design:
// the link only reads it, so threads that each drive their own port share it. The default-port slot below
// is the one other shared state: it is for a program driving the link from one thread.
extern std::uint32_t OneWireOptions;

// The default-port slot: OW_NO_PORT when empty, otherwise the identifier opened through OW_DEFAULT_PORT.
std::int32_t OneWireGetDefaultPort();
void OneWireSetDefaultPort(std::int32_t port);

// --- Status -------------------------------------------------------------------------------------------
// The calling thread's last status code (0 until a link operation writes it).
std::int32_t OneWireLastError();
// The message of a status code as UTF-8; the empty text for a code outside 0..7.
const char* OneWireErrorText(std::int32_t code);

// --- Port control -------------------------------------------------------------------------------------
// Opens `name` ("COM1", or a device path on Linux) as a 1-Wire link under `port` (0..999, OW_DEFAULT_PORT
// or OW_ANY_PORT). Returns the new identifier for the two aliases, the OS handle for a numbered port,
// 0 on failure (status 1, or 6 for a bad `port`).
std::intptr_t OneWireOpen(const char* name, std::int32_t port);
// Sets DTR/RTS to the closed level and closes the port. 1 if a port was closed, else 0 with status 1.
int OneWireClose(std::int32_t port);
// The identifier to use on the platform for `port` (the slot's content for OW_DEFAULT_PORT), returned even
// when it names no open port. Status 0 and the input queue flushed when it is open, else status 1.
std::int32_t OneWireResolvePort(std::int32_t port);
// Discards whatever waits in the input queue of a resolved identifier. Never reports anything.
void OneWireFlushInput(std::int32_t id);
// Changes the line speed of a resolved identifier keeping DTR/RTS at the active level.
// 1 on success; 0 with status 4 when refused; 0 with the status untouched when `id` is not open. A port
// whose device has gone (unplugged, hung up) has no speed to set: 1, and the transfer that follows fails.
int OneWireSetSpeed(std::int32_t id, std::uint32_t baud);

// --- Reset and bit slots ------------------------------------------------------------------------------
// Reset pulse with presence detection: 1 if a device answered. Leaves the port at 115200 baud.
int OneWireReset(std::int32_t port);
// Sends one write slot (bit 0 of `bit`) on a resolved identifier. Always returns 0, never sets a status.
int OneWireWriteBit(int bit, std::int32_t id, std::uint32_t flags);
// Reads one bit from the echo of a slot on a resolved identifier (see OW_RB_*): 1 or 0 with status 0.
// A missing, surplus or unreadable echo gives 1 with status 3; a read slot that could not be sent
// (OW_RB_SEND) gives 0 with status 3.
int OneWireReadBit(std::int32_t id, std::uint32_t flags);
// Sends `value` as eight slots, LSB first, and returns the byte read back; 0xFF when a slot failed,
// 0 when the port is not open.
int OneWireExchangeByte(int value, std::int32_t port);

// --- Byte blocks and thermometer commands -------------------------------------------------------------
// A block allocates a scratch buffer of slot characters (eight per byte) per call; when memory for it runs
// out the call fails with status 6, as for a bad argument.
// Sends one byte (0..255) as eight slot characters in one burst and collects their echoes.
int OneWireWriteBytes(int value, std::int32_t port);
// Sends `count` bytes (1 <= count < 1,000,000) in one burst. No buffer with count 1 sends the byte 0x00.
int OneWireWriteBytes(const std::uint8_t* buffer, std::int32_t count, std::int32_t port);
// Reads `count` bytes as read slots; `buffer` is written only on success.
int OneWireReadBytes(std::uint8_t* buffer, std::int32_t count, std::int32_t port);
// Reset with presence, then Skip ROM.
int OneWireResetSkipRom(std::int32_t port);
// Sends Convert T (after OneWireResetSkipRom); sleeps `waitMs` afterwards when it is above 0.
int OneWireConvertT(std::int32_t waitMs, std::int32_t port);
// Sends Read Scratchpad (after OneWireResetSkipRom) and reads the nine scratchpad bytes into `buffer`.
int OneWireReadScratchpad(std::uint8_t* buffer, std::int32_t port);

// --- Addressed operations, for a bus with several devices ---------------------------------------------
// ROM codes are 8 bytes in bus order: family code first, CRC last.
// Each is a reset with presence and then one burst; the written part's echoes must come back as sent,
// so a device holding the line during our write (a collision) gives status 3. Buffers are written only on
// success; a missing one gives status 6 before the bus is touched.
// Reset with presence, Read ROM and 64 read slots: 1 with the 8 bytes in `rom`, else 0 with the status.
// Only a lone device answers with a valid code; several give the AND of theirs, which fails the CRC. A
// code that fails the CRC-8 or has family 0 (a bus held low reads all zeros, which passes the CRC) is
// status 3, so no caller can take a crowd for a device. Two round trips.
int OneWireResetReadRom(std::uint8_t* rom, std::int32_t port);
// OneWireResetReadRom that also tells a code refused for its CRC from the other failures, in the same two
// round trips, for a caller that says why it has no reading: `*badCode` is 1 when a presence pulse was
// seen and all 64 bits came back, some of them driven low, but fail the CRC-8 (what several devices
// answering together give, or a noisy line); 0 on success and on every other failure. The status is the
// same as OneWireResetReadRom's either way.
int OneWireResetReadRomDiagnose(std::uint8_t* rom, int* badCode, std::int32_t port);
// Reset with presence, Match ROM `rom`, Read Scratchpad and 72 read slots: two round trips in all.
int OneWireMatchReadScratchpad(const std::uint8_t* rom, std::uint8_t* buffer, std::int32_t port);
// Reset with presence, Skip ROM and Convert T in one burst: every device starts a conversion.
int OneWireConvertAll(std::int32_t port);
// One read slot: `*done` is 1 once every externally powered device has finished converting.
int OneWireConversionDone(int* done, std::int32_t port);
// Reset, Match ROM `rom`, Read Power Supply and one read slot: `*parasite` is 1 for a parasite-powered
// device.
int OneWireReadPowerSupply(const std::uint8_t* rom, int* parasite, std::int32_t port);
// Reset with presence, Skip ROM, Read Power Supply and eight read slots in one burst: `*parasite` is 1
// when the devices held every slot low (one of them at least is parasite-powered), 0 when every slot
// stayed high (all powered externally). Slots that disagree are a line that flipped some of them: 0 with
// status 3, so no caller takes a parasite-powered bus for an externally powered one on one bad bit.
int OneWireReadPowerSupplyAll(int* parasite, std::int32_t port);

// --- Settings: TH, TL and the configuration byte, in the scratchpad and in EEPROM ----------------------
// Each addresses one device as the operations above do (a reset with presence, Match ROM, one burst) and
// shares their checks: a collision is status 3, a missing `rom` status 6 before the bus is touched.
// Writes TH, TL and the configuration byte (bytes 2, 3 and 4 of the scratchpad). Only the scratchpad
// changes: read it back to see what the device took.
int OneWireMatchWriteScratchpad(const std::uint8_t rom[8], std::uint8_t th, std::uint8_t tl,
                                std::uint8_t config, std::int32_t port);
// Copies TH, TL and the configuration byte from the scratchpad to EEPROM, waits the copy's 10 ms and then
// reads slots until the device releases the line: 0 with status 3 when it still holds it 20 ms later. An
// externally powered device is assumed: a parasite-powered one needs a strong pull-up for the copy, which
// a passive adapter cannot give.
int OneWireMatchCopyScratchpad(const std::uint8_t rom[8], std::int32_t port);
// Recall E2: loads TH, TL and the configuration byte from EEPROM into the scratchpad, then reads slots
// until the device releases the line, 0 with status 3 when it still holds it after 10 ms.
int OneWireMatchRecallEeprom(const std::uint8_t rom[8], std::int32_t port);

// The 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1, reflected) of `count` bytes; 0 over a block that ends in its CRC.
std::uint8_t OneWireCrc8(const std::uint8_t* data, std::size_t count);

// --- ROM search ---------------------------------------------------------------------------------------
// One enumeration's state, owned by the caller; zero it to start.
struct OneWireSearchState {
    std::int32_t lastZeroBranch;  // bit number 1..64 of the last 0-side fork still to be revisited, 0: none
    std::uint8_t allFound;        // set once the pass that found the last device finished
    std::uint8_t romCode[8];      // the previous pass's ROM code; bit 1 is bit 0 of byte 0
};

// Finds the next device's ROM code on a resolved identifier, sending `command` (low 8 bits) after the
// reset. 1 with the code in `destination` (8 bytes), else 0 (status 2, 3, 4, 5, 6 or 7).
int OneWireSearch(std::uint8_t* destination, OneWireSearchState* state, std::int32_t id, int command);
// The same walk, arguments and results, with each bit's direction slot and the next bit's two read slots in
// one burst: 65 round trips after the reset instead of 194. Every burst is checked as a block, so a lost or
// doubled echo, a direction slot's included, fails the pass with status 3 and the input queue flushed.
int OneWireSearchBurst(std::uint8_t* destination, OneWireSearchState* state, std::int32_t id, int command);

// --- Line diagnosis -----------------------------------------------------------------------------------
// Sends `count` characters (1..255) exactly as given, at the port's current speed, in one burst, and puts
// their echoes in `echoes` unjudged: what the adapter and the line do to a character, for a diagnosis.
// 1 when all `count` echoes came back within the block timeout; 0 with status 3 (the input queue flushed)
// when they did not, 6 for a bad argument, 1 when no port is open.
int OneWireExchangeChars(const std::uint8_t* chars, std::uint8_t* echoes, std::int32_t count,
                         std::int32_t port);
