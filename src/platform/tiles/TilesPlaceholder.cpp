// Translation unit so the library has a body before its sources land.
