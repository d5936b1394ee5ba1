// What the converter knows of the old and new forms: for each form type
// that can be carried, every old line with its new line and the least
// conversion option that carries it, and the level of every form type.
//
// The lines are kept the way the forms' own cross-reference lists them:
// runs of consecutive old lines that land on consecutive new lines, and the
// few lines whose level differs from the rest of their form. line_map.cc
// expands them into one row per old line.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace convert::line_map {

// old lines first_old..last_old become new lines first_new, first_new + 1,
// ...; kNone marks lines that do not come across.
struct LineRun {
  std::uint8_t first_old;
  std::uint8_t last_old;
  std::int16_t first_new;
  std::int16_t last_new;
};
inline constexpr std::int16_t kNone = -1;

struct LevelRun {
  std::uint8_t first;
  std::uint8_t last;
  char level;
};

struct FormTypeLines {
  std::uint8_t form_type;
  std::span<const LineRun> runs;
  std::span<const LevelRun> levels;  // the lines whose level is not `other_level`
  char other_level;
};

// Level of each form type 0 to 35, by form type: '1' and '2' are the least
// option that carries forms of that type, '0' means no option does.
inline constexpr std::array<char, 36> kFormTypeLevels = {
    '0', '1', '2', '2', '2', '0', '2', '2', '2',  // 0 to 8
    '0', '0', '0', '0', '2', '0', '0', '0', '2',  // 9 to 17
    '2', '2', '0', '2', '2', '0', '0', '0', '2',  // 18 to 26
    '0', '0', '0', '0', '0', '0', '0', '0', '0',  // 27 to 35
};

// Form 1040.
inline constexpr LineRun kLines1[] = {
    {0, 13, 0, 13},           {14, 66, 16, 68},       {67, 67, 70, 70},     {68, 88, 74, 94},
    {89, 93, 98, 102},        {94, 94, kNone, kNone}, {95, 123, 103, 131},  {124, 127, 133, 136},
    {128, 141, 138, 151},     {142, 148, 153, 159},   {149, 157, 164, 172}, {158, 166, 175, 183},
    {167, 167, kNone, kNone}, {168, 169, 184, 185},
};
inline constexpr LevelRun kLevels1[] = {
    {0, 19, '1'},    {21, 22, '1'},   {24, 28, '1'},   {30, 34, '1'}, {36, 40, '1'},
    {42, 46, '1'},   {48, 52, '1'},   {54, 56, '1'},   {61, 61, '1'}, {104, 105, '1'},
    {108, 111, '1'}, {113, 113, '1'}, {114, 114, '2'},
};

inline constexpr LineRun kLines2[] = {
    {0, 0, 0, 0},     {1, 1, 2, 2},     {2, 4, 6, 8},           {5, 5, kNone, kNone},
    {6, 6, 13, 13},   {7, 10, 15, 18},  {11, 11, kNone, kNone}, {12, 16, 21, 25},
    {17, 23, 28, 34}, {24, 24, 39, 39}, {25, 29, 43, 47},       {30, 31, 49, 50},
};

// Two old lines each land on new lines 3 and 23; the forms list it so.
inline constexpr LineRun kLines3[] = {
    {0, 15, 0, 15},   {16, 21, kNone, kNone}, {22, 22, 3, 3},
    {23, 43, 21, 41}, {44, 44, 23, 23},       {45, 52, 44, 51},
};
inline constexpr LevelRun kLevels3[] = {
    {0, 0, '2'},   {2, 2, '2'},   {4, 4, '2'},   {6, 6, '2'},   {8, 8, '2'},
    {10, 10, '2'}, {12, 12, '2'}, {14, 14, '2'}, {24, 24, '2'}, {26, 26, '2'},
    {28, 28, '2'}, {30, 30, '2'}, {32, 32, '2'}, {34, 34, '2'}, {36, 36, '2'},
    {38, 38, '2'}, {40, 40, '2'}, {42, 42, '2'}, {50, 52, '2'},
};

inline constexpr LineRun kLines4[] = {
    {0, 7, 0, 7},           {8, 27, 9, 28},         {28, 28, kNone, kNone}, {29, 32, 29, 32},
    {33, 33, kNone, kNone}, {34, 38, 33, 37},       {39, 39, kNone, kNone}, {40, 43, 38, 41},
    {44, 53, 43, 52},       {54, 55, kNone, kNone}, {56, 56, 54, 54},       {57, 60, 66, 69},
    {61, 62, kNone, kNone}, {63, 63, 61, 61},
};
inline constexpr LevelRun kLevels4[] = {{0, 1, '2'}, {3, 11, '2'}, {59, 60, '2'}};

inline constexpr LineRun kLines6[] = {
    {0, 0, 1, 1},     {1, 4, 4, 7},     {5, 5, 10, 10},    {6, 9, 13, 16},
    {10, 10, 19, 19}, {11, 14, 22, 25}, {15, 29, 28, 42},  {30, 44, 44, 58},
    {45, 66, 60, 81}, {67, 75, 83, 91}, {76, 84, 93, 101}, {85, 100, 103, 118},
};
inline constexpr LevelRun kLevels6[] = {{0, 4, '2'}, {6, 9, '2'}, {11, 14, '2'}, {63, 66, '2'}};

inline constexpr LineRun kLines26[] = {
    {0, 69, kNone, kNone}, {70, 81, 1, 12},          {82, 85, 14, 17},   {86, 89, 19, 22},
    {90, 117, 24, 51},     {118, 120, kNone, kNone}, {121, 122, 52, 53},
};
inline constexpr LevelRun kLevels26[] = {{78, 89, '2'}, {112, 113, '2'}};

inline constexpr LineRun kLines7[] = {
    {0, 12, 0, 12},         {13, 13, kNone, kNone}, {14, 40, 13, 39},       {41, 42, kNone, kNone},
    {43, 43, 40, 40},       {44, 51, 42, 49},       {52, 52, 51, 51},       {53, 53, 60, 60},
    {54, 55, kNone, kNone}, {56, 58, 61, 63},       {59, 60, kNone, kNone}, {61, 63, 64, 66},
    {64, 64, kNone, kNone}, {65, 80, 67, 82},
};
inline constexpr LevelRun kLevels7[] = {{0, 7, '2'}, {57, 58, '2'}};

inline constexpr LineRun kLines8[] = {{0, 8, 0, 8}, {9, 21, 12, 24}};
inline constexpr LevelRun kLevels8[] = {{0, 8, '2'}};

inline constexpr LineRun kLines13[] = {
    {0, 1, 0, 1},       {2, 21, kNone, kNone},  {22, 33, 105, 116},  {34, 35, kNone, kNone},
    {36, 37, 119, 120}, {38, 39, kNone, kNone}, {40, 104, 177, 241},
};
inline constexpr LevelRun kLevels13[] = {
    {1, 21, '0'}, {25, 25, '0'}, {31, 31, '0'}, {34, 35, '0'}, {38, 39, '0'},
};

inline constexpr LineRun kLines18[] = {
    {0, 1, 0, 1},   {2, 2, kNone, kNone},   {3, 3, 10, 10},   {4, 4, kNone, kNone},
    {5, 5, 12, 12}, {6, 6, 9, 9},           {7, 7, 11, 11},   {8, 8, 16, 16},
    {9, 9, 15, 15}, {10, 11, kNone, kNone}, {12, 12, 18, 18}, {13, 14, 3, 4},
    {15, 15, 8, 8}, {16, 16, kNone, kNone}, {17, 17, 6, 6},   {18, 18, 21, 21},
};
inline constexpr LevelRun kLevels18[] = {{0, 1, '2'}, {8, 8, '2'}, {13, 14, '2'}, {17, 18, '2'}};

inline constexpr LineRun kLines19[] = {{0, 89, 0, 89}};

inline constexpr LineRun kLines21[] = {
    {0, 1, 0, 1},           {2, 3, 8, 9},         {4, 5, kNone, kNone},
    {6, 6, 10, 10},         {7, 7, kNone, kNone}, {8, 9, 6, 7},
    {10, 12, kNone, kNone}, {13, 14, 3, 4},       {15, 18, kNone, kNone},
};
inline constexpr LevelRun kLevels21[] = {{0, 1, '2'}, {8, 8, '2'}, {13, 14, '2'}};

inline constexpr LineRun kLines22[] = {
    {0, 1, 0, 1},     {2, 3, 10, 11},         {4, 4, 5, 5},         {5, 5, kNone, kNone},
    {6, 6, 7, 7},     {7, 7, 2, 2},           {8, 8, kNone, kNone}, {9, 9, 9, 9},
    {10, 12, 12, 14}, {13, 15, kNone, kNone}, {16, 16, 18, 18},     {17, 17, 17, 17},
    {18, 18, 20, 20},
};
inline constexpr LevelRun kLevels22[] = {
    {5, 5, '0'},
    {8, 8, '0'},
    {13, 14, '0'},
    {18, 18, '0'},
};

inline constexpr LineRun kLines17[] = {{0, 98, 0, 98}};
inline constexpr LevelRun kLevels17[] = {
    {2, 3, '2'},   {5, 5, '2'},   {7, 7, '2'},   {9, 9, '2'},   {11, 11, '2'}, {13, 13, '2'},
    {15, 15, '2'}, {17, 17, '2'}, {19, 19, '2'}, {21, 21, '2'}, {23, 23, '2'}, {25, 25, '2'},
    {27, 27, '2'}, {29, 29, '2'}, {31, 31, '2'}, {35, 36, '2'}, {38, 38, '2'}, {40, 40, '2'},
    {42, 42, '2'}, {44, 44, '2'}, {46, 46, '2'}, {48, 48, '2'}, {50, 50, '2'}, {52, 52, '2'},
    {54, 54, '2'}, {56, 56, '2'}, {58, 58, '2'}, {60, 60, '2'}, {62, 62, '2'}, {64, 64, '2'},
    {68, 69, '2'}, {71, 71, '2'}, {73, 73, '2'}, {75, 75, '2'}, {77, 77, '2'}, {79, 79, '2'},
    {81, 81, '2'}, {83, 83, '2'}, {85, 85, '2'}, {87, 87, '2'}, {89, 89, '2'}, {91, 91, '2'},
    {93, 93, '2'}, {95, 95, '2'}, {97, 97, '2'},
};

// The groups in the order in which the table holds them; each form type
// has one group at most.
inline constexpr FormTypeLines kGroups[] = {
    {1, kLines1, kLevels1, '0'},    {2, kLines2, {}, '0'},          {3, kLines3, kLevels3, '0'},
    {4, kLines4, kLevels4, '0'},    {6, kLines6, kLevels6, '0'},    {26, kLines26, kLevels26, '0'},
    {7, kLines7, kLevels7, '0'},    {8, kLines8, kLevels8, '0'},    {13, kLines13, kLevels13, '2'},
    {18, kLines18, kLevels18, '0'}, {19, kLines19, {}, '2'},        {21, kLines21, kLevels21, '0'},
    {22, kLines22, kLevels22, '2'}, {17, kLines17, kLevels17, '0'},
};

// The rows the groups expand into: one for each old line of each group.
constexpr std::size_t count_rows() {
  std::size_t rows = 0;
  for (const FormTypeLines& group : kGroups) rows += group.runs.back().last_old + 1u;
  return rows;
}

}  // namespace convert::line_map
