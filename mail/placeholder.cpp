// The mail client is built here.
