// Placeholder: the boundary error object is built with the launcher.
