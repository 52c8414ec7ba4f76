// The run of run.h: the command line, the files, the two buffers (the input
// and one slice of its text), the messages and the exit status, step by step.
#include "run.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "array_source.h"
#include "value_text.h"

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

// Writes the array into an output of the kind it was opened as: a regular
// file at offsets, a stream in order.
class ArrayWriter {
 public:
  ArrayWriter(Output& output, OutputKind kind)
      : output_(output), in_place_(kind == OutputKind::kFile) {}

  // Writes the header and then the value text, with text as their buffer.
  // A regular file is written over from offset 0 and cut to its new length at
  // the end, never emptied first: on ext4 emptying waits for the old contents'
  // writeback and makes the close write the new ones out. Until the last write
  // puts the header's first two bytes in place, the file starts with
  // kUnfinishedHead, so a run killed at any point leaves no compilable file.
  // A stream takes the bytes in order. False if a write or the cut fails.
  bool write_array(const HeaderFields& header, const char* input, size_t count, size_t slice_size,
                   std::span<char> text) {
    const size_t header_size = format_header(header, text.data());
    const char head[2] = {text[0], text[1]};
    if (in_place_) std::copy(std::begin(kUnfinishedHead), std::end(kUnfinishedHead), text.data());
    if (!write_fully(0, text.data(), header_size)) return false;
    const std::optional<int64_t> end =
        write_values(static_cast<int64_t>(header_size), input, count, slice_size, text);
    if (!end) return false;
    if (!in_place_) return true;
    // Cut before the head is finished: a whole head on the old file's tail could compile.
    return output_.cut_to_length(*end) && write_fully(0, head, sizeof head);
  }

 private:
  // Writes all count bytes, continuing after short writes: into a file at
  // offset, into a stream next in order. False if a write fails.
  bool write_fully(int64_t offset, const char* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
      const int64_t moved = in_place_ ? output_.write_at(buffer + done, count - done,
                                                         offset + static_cast<int64_t>(done))
                                      : output_.write(buffer + done, count - done);
      if (moved <= 0) return false;
      done += static_cast<size_t>(moved);
    }
    return true;
  }

  // Formats the value text slice by slice into text, slices of at most
  // slice_size bytes, and writes each from offset on; where it ends, or
  // nullopt if a write fails.
  std::optional<int64_t> write_values(int64_t offset, const char* input, size_t count,
                                      size_t slice_size, std::span<char> text) {
    const auto write_slice = [&](const char* slice, size_t size) {
      if (!write_fully(offset, slice, size)) return false;
      offset += static_cast<int64_t>(size);
      return true;
    };
    if (!write_value_text({reinterpret_cast<const unsigned char*>(input), count}, slice_size, text,
                          write_slice)) {
      return std::nullopt;
    }
    return offset;
  }

  Output& output_;
  const bool in_place_;  // a regular file, written at offsets
};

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
  // The input whole and one buffer for the header and then each slice of the values.
  const size_t header_bytes = header_length(header);
  const std::optional<uint64_t> length = file_length(byte_count, header_bytes);
  const size_t slice_size = platform.slice_size();
  const size_t buffer_size = slice_buffer_size(slice_size, header_bytes);
  char* input_buffer = nullptr;
  char* slice_buffer = nullptr;
  if (length) {
    input_buffer = static_cast<char*>(platform.allocate(static_cast<size_t>(byte_count)));
    slice_buffer = static_cast<char*>(platform.allocate(buffer_size));
  }
  if (!input_buffer || !slice_buffer || !platform.output_fits(output_path, *length)) {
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
  const std::unique_ptr<Output> output = platform.open_output(output_path);
  if (!output) {
    platform.close(input);
    return fail(platform, cant_open);
  }
  const OutputKind kind = output->kind();
  const bool is_input = output->same_file(input);
  platform.close(input);
  if (kind == OutputKind::kUnknown || is_input) {
    output->close();
    return fail(platform, cant_open);
  }

  // From here until it is complete, an output that can't be finished is
  // removed, also when an interrupt ends the run, so no half array is left behind.
  const std::string cant_write = message("\nERROR: Can't write ", output_path, "!\n");
  ArrayWriter writer(*output, kind);
  if (!writer.write_array(header, input_buffer, count, slice_size, {slice_buffer, buffer_size})) {
    output->abandon();
    return fail(platform, cant_write);
  }
  // A network file system may report a failed write only at the close.
  if (!output->commit()) return fail(platform, cant_write);
  return 0;
}

}  // namespace kobalux
