#!/usr/bin/python3
"""Float model of the three-band split and merge, from the bank's definition:
prints the merged level (dB) of sines at 1, 8, 12 and 16 kHz (48 kHz rate)."""
import numpy as np
C=np.array([[-0.00047749,-0.00496888,0.16547118,0.00425496],[-0.00173287,-0.01585778,0.14989004,0.00994113],[-0.00304815,-0.02536082,0.12154542,0.01157993],[-0.00383509,-0.02982767,0.08543175,0.00983212],[-0.00346946,-0.02587886,0.04760441,0.00607594],[-0.00154717,-0.01136076,0.01387458,0.00186353],[0.00186353,0.01387458,-0.01136076,-0.00154717],[0.00607594,0.04760441,-0.02587886,-0.00346946],[0.00983212,0.08543175,-0.02982767,-0.00383509],[0.01157993,0.12154542,-0.02536082,-0.00304815],[0.00994113,0.14989004,-0.01585778,-0.00173287],[0.00425496,0.16547118,-0.00496888,-0.00047749]])
M=np.array([[2*np.cos(2*np.pi*i*(2*j+1)/12) for j in range(3)] for i in range(12)])
def sfir(c,offset,x):  # sparsity 4, zero history, whole signal
    y=np.zeros_like(x)
    for j in range(4):
        d=4*j+offset
        y[d:]+=c[j]*x[:len(x)-d]
    return y
def run(hz):
    n=48000; t=np.arange(n); x=np.sin(2*np.pi*hz*t/48000)
    L=n//3; bands=np.zeros((3,L))
    for i in range(3):
        xs=x[2-i::3][:L]
        for j in range(4):
            off=i+3*j
            o=sfir(C[off], off//3, xs)
            for b in range(3): bands[b]+=M[off][b]*o
    out=np.zeros(n)
    for i in range(3):
        for j in range(4):
            off=i+3*j
            u=sum(M[off][b]*bands[b] for b in range(3))
            o=sfir(C[off], off//3, u)
            out[i::3][:L]+=3*o
    s=slice(4800,None)
    return 20*np.log10(np.std(out[s])/np.std(x[s]))
for hz in (1000,8000,12000,16000): print(hz, run(hz))
def bands_of(hz):
    n=48000; t=np.arange(n); x=np.sin(2*np.pi*hz*t/48000)
    L=n//3; bands=np.zeros((3,L))
