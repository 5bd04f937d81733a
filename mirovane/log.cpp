// Log and exception reports.
