"""The package's exception and warning classes.  The extension raises
TessvarError for a status code of the library (it imports this module to
find the class)."""

__all__ = ["TessvarError", "TessvarWarning"]


class TessvarError(RuntimeError):
    """A library routine refused the call or failed.

    Attributes
    ----------
    routine : str
        The routine's name (``"dtpss"``, ``"dknot"``, ...).
    code : int
        Its status code (see ``tessvar.status`` for the codes by name).
    sentence : str
        The sentence of the library's message table for that code.
    """

    def __init__(self, routine: str, code: int, sentence: str) -> None:
        self.routine = routine
        self.code = int(code)
        self.sentence = sentence
        super().__init__("%s failed with code %d: %s" % (routine, self.code, sentence))

    def __reduce__(self):
        # Rebuilt from its fields (and any further attributes), so that the
        # error of a worker process reaches the caller intact.
        return (type(self), (self.routine, self.code, self.sentence), dict(self.__dict__))


class TessvarWarning(UserWarning):
    """A library routine completed with a warning (a negative status code):
    the fit is complete, but lambda lies at an end of the search interval or
    the null space was raised (see ``tessvar.status``)."""
