@echo -off
# The startup.nsh of the stick's shell for one architecture, which the
# stick's boot file for that architecture starts; stick.py makes one for
# each, with its name for %thisarch%. The stick's volume is found by
# ACPIREPORT.TXT, since the machine's own disks may come first in the
# mapping. report.nsh in the stick's root does the rest; at the prompt it
# runs it all again.
set -v arch %thisarch%
for %i run (0 31)
  if exist fs%i:\ACPIREPORT.TXT then
    set -v stick fs%i
    goto found
  endif
endfor
echo "AcpiReport: no volume from fs0: to fs31: holds ACPIREPORT.TXT, so the stick was not found."
goto end

:found
# Redirection needs a current volume, and the files belong on the stick.
%stick%:
cd \
report.nsh
:end
