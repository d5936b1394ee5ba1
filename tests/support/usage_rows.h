// The usage screen as its 25 rows read, for the tests that look at it on
// the screen in memory and on a terminal.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// An entry is one screen row, with its leading blanks but without a line end or trailing blanks,
// and an empty string is a blank row. The index is the row counted from 0: the syntax line is row
// 1 and the last line of the example is row 24. Adding or removing an entry shifts the rows below
// it. The vector is filled during static initialization, so initializers of globals in other
// source files cannot rely on it.
inline const std::vector<std::string> kUsageRows = {
    "",
    " Syntax: CONVERT [-1] [-2] [-Apath88] [-Bfile88] [-Cpath89] [-Dfile89]",
    "",
    " -1 = Means to get only 1040 personal information.  Default.",
    " -2 = Means to get descriptive info from 1040 & most schedules.",
    "",
    " -A = The drive and/or path where 1988 tax returns are located.",
    "      If not entered, the current path is assumed.",
    "",
    " -B = The filename of the 1988 tax return where data comes from.",
    "      This must have an extension of .R88, but may contain the",
    "      wildcard character (*) to convert several files at once.",
    "      If not entered, *.R88 is assumed.",
    "",
    " -C = The drive and/or path where the 1989 returns are to be saved.",
    "      If not entered, the current path is assumed.",
    "",
    " -D = The filename for the new 1989 tax return.",
    "      The extension must be .R89.  If not entered, the 1988",
    "      filename plus .R89 will be used.  This parameter cannot",
    "      be used when the wildcard character (*) is entered in -B.",
    "",
    " Example:  CONVERT  -1  -AA: -BMYTAX.R88  -CB:",
    "      Would read just the 1040 personal info from MYTAX.R88 on drive A:",
    "      and create a 1989 tax file named MYTAX.R89 on drive B:",
};

}  // namespace testing_support
