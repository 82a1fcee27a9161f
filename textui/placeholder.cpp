// The toolkit's units land here.
