// Operations the parts of the reader share: error reporting, the block
// pipeline (codec selection, block reading and decoding) and the step into
// the next cabinet of a set.
#pragma once

#include "cab/cab_reader.h"

// Writes all three fields of the caller's error record; always returns false
// so that failures read `return CabFail(reader, CODE);`.
bool CabFail(CabReader *reader, uint32_t code, uint32_t detail = 0);

// Block pipeline.
bool SelectCodec(CabReader *reader, uint16_t typeCompress);
bool ResetCodec(CabReader *reader);
bool NextBlock(CabReader *reader);

// Extraction driver, used by NextBlock when a folder continues.
bool SwitchFolder(CabReader *reader, uint32_t index);
bool NextCabinet(CabReader *reader);

// Fields of the current data header.
uint16_t CabBlockUncompressed(const CabReader *reader);
