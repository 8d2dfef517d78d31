# (content helpers: defined by their own library below)
