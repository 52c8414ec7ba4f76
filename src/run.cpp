// The run of run.h: the command line, the files, the two buffers, the messages
// and the exit status, step by step.
#include "run.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "array_source.h"

namespace kobalux {
namespace {

constexpr std::string_view kUsage =
    "KOBALUX: Converts raw data into C source format.\n"
    "USAGE :  KOBALUX infile outfile objectname\n"
    "   - 'objectname' is the name of the variable array you desire.\n"
    "Example: 'KOBALUX MYPIC.RAW MYPIC.C myPicRaw' will create a file which\n"
    "         starts with 'char myPicRaw[]={ 0x12 0x34 ... etc'\n"
    "\n";

int fail(Platform& platform, std::string_view text) {
  platform.print(text);
  return 1;
}

std::string message(std::string_view before, const char* path, std::string_view after) {
  return std::string(before) + path + std::string(after);
}

// Reads until count bytes have arrived, the file ends or a read fails.
size_t read_fully(Platform& platform, int handle, char* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const int64_t moved = platform.read(handle, buffer + done, count - done);
    if (moved <= 0) break;
    done += static_cast<size_t>(moved);
  }
  return done;
}

// Writes all count bytes, continuing after short writes: into a file at
// offset, into a stream next in order. False if a write fails.
bool write_fully(Platform& platform, int handle, bool in_place, int64_t offset,
                 const char* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const int64_t moved =
        in_place ? platform.write_at(handle, buffer + done, count - done,
                                     offset + static_cast<int64_t>(done))
                 : platform.write(handle, buffer + done, count - done);
    if (moved <= 0) return false;
    done += static_cast<size_t>(moved);
  }
  return true;
}

// What a file's head holds until its real first two bytes ("/*") are written
// last: an invalid preprocessing directive, so no compiler accepts the file
// before it is whole.
constexpr char kUnfinishedHead[2] = {'#', 'e'};

}  // namespace

int run(std::span<const char* const> args, Platform& platform) {
  if (args.size() != 3) return platform.print(kUsage) ? 0 : 1;
  const char* input_path = args[0];
  const char* output_path = args[1];
  const char* array_name = args[2];

  const int input = platform.open_input(input_path);
  if (input == -1) {
    return fail(platform, message("\nERROR: Can't open ", input_path, " for reading!\n"));
  }

  // A length that can't be measured (-1) fails below as an allocation.
  const int64_t byte_count = platform.length(input);
  if (byte_count == 0) {
    platform.close(input);
    return fail(platform, "\nFile length is zero!\n");
  }

  const HeaderFields header{input_path, output_path, byte_count, array_name};
  const std::optional<size_t> text_size = text_buffer_size(byte_count, header_length(header));
  char* input_buffer = nullptr;
  char* text_buffer = nullptr;
  if (text_size) {
    input_buffer = static_cast<char*>(platform.allocate(static_cast<size_t>(byte_count)));
    text_buffer = static_cast<char*>(platform.allocate(*text_size));
  }
  if (!input_buffer || !text_buffer) {
    platform.close(input);
    return fail(platform, "\nERROR: Can't allocate memory!\n");
  }
  const size_t count = static_cast<size_t>(byte_count);

  // The input is read whole before the output is opened: a stream never gets
  // part of an array, and no alias of the input can be emptied before it is read.
  if (read_fully(platform, input, input_buffer, count) != count) {
    platform.close(input);
    return fail(platform, message("\nERROR: Can't read ", input_path, "!\n"));
  }

  // The output is compared with the input before anything is written to it.
  const std::string cant_open = message("\nERROR: Can't open ", output_path, " for writing!\n");
  const int output = platform.open_output(output_path);
  if (output == -1) {
    platform.close(input);
    return fail(platform, cant_open);
  }
  const OutputKind kind = platform.output_kind(output);
  const bool is_input = platform.same_file(input, output);
  platform.close(input);
  const auto give_up = [&](std::string_view why) {
    platform.close(output);
    platform.release_output();
    return fail(platform, why);
  };
  if (kind == OutputKind::kUnknown || is_input) return give_up(cant_open);

  // From here until it is complete, an output that can't be finished is
  // removed, also when an interrupt ends the run, so no half array is left behind.
  platform.guard_output(output, output_path);
  const std::string cant_write = message("\nERROR: Can't write ", output_path, "!\n");
  const auto abandon_output = [&] {
    platform.remove_output(output, output_path);
    platform.unguard_output();
    return give_up(cant_write);
  };

  // A regular file is written over from offset 0 and cut to its new length at
  // the end, never emptied first: on ext4 emptying waits for the old contents'
  // writeback and makes the close write the new ones out. Until the last write
  // puts the header's first two bytes in place, the file starts with
  // kUnfinishedHead, so a run killed at any point leaves no compilable file.
  // A stream takes the bytes in order.
  const bool in_place = kind == OutputKind::kFile;
  const size_t header_size = format_header(header, text_buffer);
  const char head[2] = {text_buffer[0], text_buffer[1]};
  if (in_place) std::copy(std::begin(kUnfinishedHead), std::end(kUnfinishedHead), text_buffer);
  if (!write_fully(platform, output, in_place, 0, text_buffer, header_size)) return abandon_output();
  const size_t value_size =
      format_values(reinterpret_cast<const unsigned char*>(input_buffer), count, text_buffer);
  const int64_t header_end = static_cast<int64_t>(header_size);
  if (!write_fully(platform, output, in_place, header_end, text_buffer, value_size)) {
    return abandon_output();
  }
  // Cut before the head is finished: a whole head on the old file's tail
  // could compile.
  if (in_place && (!platform.cut_to_length(output, header_end + static_cast<int64_t>(value_size)) ||
                   !write_fully(platform, output, in_place, 0, head, sizeof head))) {
    return abandon_output();
  }
  platform.unguard_output();
  // A network file system may report a failed write only here; the output is
  // still held (and locked), so it is removed before another run can take it.
  if (!platform.close(output)) {
    platform.remove_output(-1, output_path);
    platform.release_output();
    return fail(platform, cant_write);
  }
  platform.release_output();
  return 0;
}

}  // namespace kobalux
