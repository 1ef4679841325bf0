#pragma once
// One factor for every wait in the tests, so a slow or loaded machine can be given more time
// without touching a test: VELMORA_TEST_TIMEOUT_FACTOR=3 triples each limit. Read once; 1 when
// unset or not a positive number.

// `ms` times the factor, for QTRY_*_WITH_TIMEOUT, qWaitFor and the bounded spans in which a
// test checks that something does not happen.
int scaled_ms(int ms);
