@echo -off
# The startup.nsh of the stick's shell for one architecture, the script
# the stick's boot file for that architecture names on the shell's command
# line (a shell started without it runs it too, after its countdown);
# stick.py makes one for each, with its name for %thisarch%. The stick's
# volume is found by ACPIREPORT.TXT, since the machine's own disks may come
# first in the mapping. report.nsh in the stick's root does the rest; at
# the prompt it runs it all again.
set -v arch %thisarch%
for %i run (0 31)
  if exist fs%i:\ACPIREPORT.TXT then
    set -v stick fs%i
    goto found
  endif
endfor
echo "AcpiReport: stopped: the shell finds no volume that holds this stick's ACPIREPORT.TXT."
goto end

:found
# Redirection needs a current volume, and the files belong on the stick.
%stick%:
cd \
report.nsh
:end
