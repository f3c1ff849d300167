// Keeps this library non-empty before its first source lands.
