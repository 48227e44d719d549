#pragma once

#include <QString>

// Legacy XML flash files name their files "$kboot_file" and the FRU value
// "$fru_value"; the commands read "${kboot_file}" and "${fru_value}". This
// turns the first form into the second, in one pass over the text:
//
//  - "$" followed by a word (a run of non-blanks) that holds no brace after the
//    "$" and that reaches, after at least one character, "_file": the longest
//    such run becomes the name ("$a_file$b_file" is one name);
//  - otherwise "$fru_value" names the FRU value, whatever follows it;
//  - everything else, a word that already holds a brace among them, stays.
//
// "_file" and "fru_value" are compared without regard to case, blanks are the
// Unicode ones, and scanning goes on after each name. These are the results of
// the expression \$((?!\S*[{}]\S*)\S+_file|fru_value) that older versions
// applied, whose backtracking made a text of many "$" cost time quadratic in
// its length.
//
// Pure function; any thread.
QString legacyPlaceholdersToBraces(QString const &text);
