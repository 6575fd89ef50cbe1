// A product tree as it is shipped on Linux, and a description of a tree to
// compare two of them: shared by the round trips through `cabin create` +
// `cabin extract` and through `cabin sfx` + the self-extractor.
#pragma once

#include <string>

// Makes below `root` (which must not exist): nested empty directories,
// relative links to files and to directories, a link to a link, targets
// outside ASCII, executable, read-only and plain files.
void MakeLinkedTree(const std::string &root);

// Every entry below `root` as `find -printf '%y %p %l'` shows it, sorted,
// each link and regular file followed by its modification time (to two
// seconds), each file by its permission bits for the owner and its bytes:
// equal for two trees that are the same.
std::string DescribeTree(const std::string &root);
