namespace fzcmd {}
