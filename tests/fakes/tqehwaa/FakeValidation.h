// How tests steer the stand-in validation component: everything lives under one test-owned key.
#pragma once

// HKCU key of the stand-in's answers and records.
#define FAKE_VALIDATION_KEY L"Software\\ZodTest\\FakeValidation"
// Subkey whose values are named by the exact path a test asks about; each holds the 8-byte result
// (REG_BINARY) that ValidateFile copies out. A path without a value gets a zeroed result.
#define FAKE_VALIDATION_ANSWERS FAKE_VALIDATION_KEY L"\\Answers"
// DWORD: which interface names the export hands out (bit 0 "HwaValidationControl2", bit 1
// "HwaValidationControl"); absent means both.
#define FAKE_VALIDATION_OFFER L"Offer"
// Written by the stand-in: REG_SZ of every interface name asked for, each followed by ";".
#define FAKE_VALIDATION_ASKED L"Asked"
// Written by the stand-in: DWORD flags and REG_SZ path of the last ValidateFile call.
#define FAKE_VALIDATION_LAST_FLAGS L"LastFlags"
#define FAKE_VALIDATION_LAST_PATH L"LastPath"
