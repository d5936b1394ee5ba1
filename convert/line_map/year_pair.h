// The two tax years a return is carried between: the old return's and the
// new one's. Beside the line table and its rules (line_map.h,
// line_map_data.h), this is all the code knows of the years: their numbers
// as the screen says them, the extensions of their files, the sizes of
// their summary blocks and the messages that name them.
#pragma once

#include <cstddef>

namespace convert {

struct TaxYear {
  int year;
  // Of every return file of the year, its dot included, as DOS names it.
  const char* extension;
  // Every return file of the year in a directory.
  const char* any_return;
  // The bytes of the year's summary block, after the head of its record.
  std::size_t summary_block_size;
};

inline constexpr TaxYear kOldYear{1988, ".R88", "*.R88", 2252};
inline constexpr TaxYear kNewYear{1989, ".R89", "*.R89", 3946};

// What the user is told of a return that failed, as the screen has always
// said it; the path follows on the next line.
inline constexpr char kCannotOpenOldMessage[] = "Cannot open 1988 tax return:";
inline constexpr char kCannotOpenNewMessage[] = "Cannot open 1989 tax return:";
inline constexpr char kOldDamagedMessage[] = "1988 tax return is damaged:";
inline constexpr char kCannotReadOldMessage[] = "Cannot read 1988 tax return:";
inline constexpr char kCannotWriteNewMessage[] = "Cannot write 1989 tax return:";

}  // namespace convert
